// The configuration database /Varno/configDb.db, table CONFIG: the key table,
// the masked read and write of a configuration record, the creation with its
// blank row and the in-place upgrade of older files. The masked copy between
// two records (FilesVO::cfg_data_copy) is in filesvo.cpp.
// Values travel as text, bound as parameters; a read takes the single row.
#include "sqlWrapper.h"

#include "constants.h"
#include "filesvo.h"
#include "logstore/logstore.h"
#include "platform/root.h"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Moves configuration values between one SQLite row and a Config record. An entry's position here
// is the key index shared with Config::field and the masks, so entries must not be moved or
// removed; a null column means the key is not stored in the table. updateOptimized turns a mask
// into column names, builds configQuery and configBinds, and runs them through makeConfigRequest,
// where callbackConfig collects the values that parseSelectedValue puts into the record. It holds
// configMutex throughout, because those members are shared; configFileMutex_ guards the kept
// connection. Creation and upgrade build their SQL from the same table.
const ConfigColumn kColumns[106] = {
    {"CONFIG_VER", "INT", "35", "int"},  // 0
    {nullptr, nullptr, nullptr, "8-bit"},  // 1 KKT_MODE
    {"TERMINAL_MODE", "INT", "0", "byte"},  // 2
    {"FS_REPLACE_MODE", "INT", "0", "byte"},  // 3
    {"SHIFT_TIMER", "INT", "0", "byte"},  // 4
    {"VARNO_VERSION", "TEXT", "@version", "text"},  // 5
    {nullptr, nullptr, nullptr, "text"},  // 6 KKT_REG_VERSION
    {"ARTICLE", "TEXT", "", "text"},  // 7
    {"UUID", "TEXT", "", "text"},  // 8
    {"ETH_UP", "TEXT", "", "flag"},  // 9
    {"IP_ADDRESS", "TEXT", "", "text"},  // 10
    {"MASK", "TEXT", "", "text"},  // 11
    {"ROUTER", "TEXT", "", "text"},  // 12
    {"WIFI_UP", "INT", "0", "flag"},  // 13
    {"NET_WIFI_NAME", "TEXT", "", "text"},  // 14
    {"NET_WIFI_KEY", "INT", "0", "int"},  // 15
    {"NET_WIFI_SIGNAL", "INT", "0", "int"},  // 16
    {"NET_PASS", "TEXT", "", "text"},  // 17
    {nullptr, nullptr, nullptr, "text"},  // 18 FS_NUMBER
    {"FS_NUMBER_COUNT", "INT", "0", "short"},  // 19
    {"FS_NUMBERS_TABLE", "TEXT", "", "table"},  // 20
    {"CASHIER_INN", "TEXT", "", "text"},  // 21
    {"ORGANIZATION_NAME", "TEXT", "", "text"},  // 22
    {"CALCULATION_ADDRESS", "TEXT", "", "text"},  // 23
    {"CALCULATION_PLACE", "TEXT", "", "text"},  // 24
    {"ORGANIZATION_INN", "TEXT", "", "text"},  // 25
    {"ORGANIZATION_KPP", "TEXT", "", "text"},  // 26
    {nullptr, nullptr, nullptr, "text"},  // 27 KKT_REG_NUM
    {"KKT_PLANT_NUM", "TEXT", "", "text"},  // 28
    {"TAX_SYSTEMS", "INT", "0", "byte"},  // 29
    {"CUR_TAX_SYSTEM", "INT", "0", "byte"},  // 30
    {nullptr, nullptr, nullptr, "8-bit"},  // 31 ENCRYPTION_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 32 EXCISABLE_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 33 CLC_SERVICE_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 34 GAMBLING_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 35 LOTTERY_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 36 PAYING_AGENT_SIGN
    {nullptr, nullptr, nullptr, "8-bit"},  // 37 OFD_CHOOSE
    {nullptr, nullptr, nullptr, "text"},  // 38 OFD_INN
    {nullptr, nullptr, nullptr, "text"},  // 39 OFD_SERVER_ADDRESS
    {nullptr, nullptr, nullptr, "text"},  // 40 OFD_NAME
    {nullptr, nullptr, nullptr, "32-bit"},  // 41 OFD_SERVER_PORT
    {"CHECK_RECEIPT_ADDRESS", "TEXT", "", "text"},  // 42
    {nullptr, nullptr, nullptr, "text"},  // 43 OFD_SERVER_IP
    {"OPEN_SHIFT_DATE", "TEXT", "", "text"},  // 44
    {"AGENT_MASK", "INT", "", "byte"},  // 45
    {"CURRENT_AGENT", "INT", "0", "int"},  // 46
    {"LOG_TYPE", "INT", "0", "byte"},  // 47
    {"IS_CABINET_ENABLE", "INT", "0", "flag"},  // 48
    {"START_TIME", "TEXT", "", "time"},  // 49
    {"LAST_MSG_OFD", "TEXT", "", "time"},  // 50
    {"NDS_FREE_PRICE", "INT", "0", "int"},  // 51
    {"SCALE_TYPE", "INT", "0", "int"},  // 52
    {"SCALE_SPEED", "INT", "0", "int"},  // 53
    {"SCALE_PORT_NAME", "TEXT", "", "text"},  // 54
    {"SCALE_OPTIONS", "TEXT", "", "options"},  // 55
    {"SCANNER_TYPE", "INT", "0", "int"},  // 56
    {"SCANNER_SPEED", "INT", "0", "int"},  // 57
    {"SCANNER_PORT_NAME", "TEXT", "", "text"},  // 58
    {"SCANNER_OPTIONS", "TEXT", "", "options"},  // 59
    {"DNS_MAIN", "TEXT", "", "text"},  // 60
    {"DNS_ADD", "TEXT", "", "text"},  // 61
    {"ETH_MANUAL", "INTEGER", "0", "flag"},  // 62
    {"AUTO_RESERVE", "INTEGER", "0", "flag"},  // 63
    {nullptr, nullptr, nullptr, "8-bit"},  // 64 FFD_KKT_VER
    {nullptr, nullptr, nullptr, "8-bit"},  // 65 BSO
    {nullptr, nullptr, nullptr, "8-bit"},  // 66 KKT_SIGNS
    {nullptr, nullptr, nullptr, "8-bit"},  // 67 ADD_KKT_SIGNS
    {nullptr, nullptr, nullptr, "text"},  // 68 AUTO_PRINTER_NUM
    {"AUTO_OPEN_SHIFT", "INT", "0", "flag"},  // 69
    {"STAGE", "INTEGER", "0", "stage"},  // 70
    {"INTERNET_RECIEPT", "INTEGER", "0", "int"},  // 71
    {"CONNECT_TO", "INTEGER", "0", "int"},  // 72
    {"CLOUD_REG_STATUS", "INTEGER", "0", "int"},  // 73
    {"CLOUD_TEL", "TEXT", "", "text"},  // 74
    {"CLOUD_PIN", "TEXT", "", "text"},  // 75
    {"CLOUD_ORG_FNS_NUM", "TEXT", "", "text"},  // 76
    {"CLOUD_KKT_FNS_NUM", "TEXT", "", "text"},  // 77
    {"CABINET_REG_EMAIL", "TEXT", "", "text"},  // 78
    {"CUR_DEPARTMENT", "INT", "0", "byte"},  // 79
    {"REC_SENDER_EMAIL", "TEXT", "", "text"},  // 80
    {"INC_POS", "INTEGER", "1", "int"},  // 81
    {"SOUND_BUTTON", "INTEGER", "1", "flag"},  // 82
    {"CURRENT_ROUTE", "TEXT", "", "text"},  // 83
    {"CLOUD_GOODS", "INTEGER DEFAULT 1", "1", "flag"},  // 84
    {"IS_2G_UP", "INTEGER DEFAULT 0", "0", "flag"},  // 85
    {"IMAGE_SHIFT", "INTEGER DEFAULT 0", "0", "uint"},  // 86
    {"LAST_FD", "INTEGER DEFAULT 0", "0", "u64"},  // 87
    {"TARE_DEFAULT", "INTEGER DEFAULT 0", "0", "u64"},  // 88
    {"IS_TARE_USE", "INTEGER DEFAULT 0", "0", "flag"},  // 89
    {"FREE_PRICE_SALE", "INTEGER DEFAULT 1", "1", "flag"},  // 90
    {"FREE_PRICE_SALE_MAX_SUM", "INTEGER DEFAULT 100000", "100000", "u64"},  // 91
    {"BT_STATE", "INTEGER DEFAULT 0", "0", "flag"},  // 92
    {"BT_PAIR", "TEXT", "", "text"},  // 93
    {"REVERT_VER", "TEXT", "", "text"},  // 94
    {"SALE_ALCOHOL", "INTEGER", "0", "flag"},  // 95
    {"UTM_ADDRESS", "TEXT", "", "text"},  // 96
    {"UTM_PORT", "INTEGER", "0", "port"},  // 97
    {"UTM_TIMEOUT", "INTEGER DEFAULT 60", "60", "timeout"},  // 98
    {"PRINT_EGAIS", "INTEGER DEFAULT 0", "0", "flag"},  // 99
    {"CHECK_ALC_SALE_TIME", "INTEGER DEFAULT 0", "0", "flag"},  // 100
    {"ALC_SALE_HR_START", "INTEHER DEFAULT 10", "10", "int"},  // 101
    {"ALC_SALE_HR_FINISH", "INTEHER DEFAULT 22", "22", "int"},  // 102
    {"ENTER_WEIGHT", "INTEGER DEFAULT 1", "1", "flag"},  // 103
    {"TOBACCO_COST_FROM", "INTEGER DEFAULT 0", "0", "byte"},  // 104
    {"SORT_TARIF", "INTEGER DEFAULT 0", "0", "byte"},  // 105
};

// Returned for an index out of range. Its class is an empty string rather than null, so it can
// still be compared or turned into a std::string.
const ConfigColumn kNoColumn = {nullptr, nullptr, nullptr, ""};

// CONFIG_VER of the column set that this program writes.
constexpr int32_t kConfigVersion = 35;

// Compares exact column names and accepts null, which entries without a column have. A new column
// holding a password or PIN has to be added here, or its value appears in the debug log and in
// ConfigDb_shownValue.
bool isSecret(const char* column)
{
    return column && (std::strcmp(column, "NET_PASS") == 0 || std::strcmp(column, "CLOUD_PIN") == 0);
}

// Key indices in the order of the table's columns: CHECK_RECEIPT_ADDRESS
// stands after KKT_PLANT_NUM.
std::vector<int> columnOrder()
{
    std::vector<int> order;
    for (int i = 0; i < 106; ++i) {
        if (!kColumns[i].column || i == 42)
            continue;
        order.push_back(i);
        if (i == 28)
            order.push_back(42);
    }
    return order;
}

// Exact, case-sensitive search that returns -1 for an unknown name or a key without a column.
// Column names are pasted into SQL text and cannot be bound, so the methods that take a name from
// outside check it here first.
int columnIndex(const std::string& column)
{
    for (int i = 0; i < 106; ++i)
        if (kColumns[i].column && column == kColumns[i].column)
            return i;
    return -1;
}

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
std::string fmt(const char* f, ...)
{
    char buf[64];
    va_list ap;
    va_start(ap, f);
    int n = std::vsnprintf(buf, sizeof buf, f, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, not the length it wrote, so the count is cut to 63,
    // the most the buffer holds before its terminator. The longest 64-bit number has 20 characters
    // and fits whole.
    return n < 0 ? std::string() : std::string(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1));
}

// Picks the text form by the type of the Config field, not by the declared SQL type; storeValue is
// its counterpart. A new ConfigFieldType needs a case in both, because an unmatched type falls
// through to an empty string.
std::string formatValue(Config& cfg, int index)
{
    ConfigFieldRef f = cfg.field(index);
    const std::string cls = kColumns[index].dbClass;
    switch (f.type) {
    case ConfigFieldType::I32: return fmt("%d", *static_cast<int32_t*>(f.ptr));
    case ConfigFieldType::U8: return fmt("%d", *static_cast<uint8_t*>(f.ptr));
    case ConfigFieldType::FLAG: return fmt("%d", *static_cast<bool*>(f.ptr) ? 1 : 0);
    case ConfigFieldType::U16: return fmt("%d", *static_cast<uint16_t*>(f.ptr));
    case ConfigFieldType::LONG: return fmt("%ld", *static_cast<long*>(f.ptr));
    case ConfigFieldType::U32: return fmt("%u", *static_cast<uint32_t*>(f.ptr));
    case ConfigFieldType::U64: return fmt("%llu", static_cast<unsigned long long>(*static_cast<uint64_t*>(f.ptr)));
    case ConfigFieldType::I64: return fmt("%llu", static_cast<unsigned long long>(*static_cast<int64_t*>(f.ptr)));
    case ConfigFieldType::TEXT: return *static_cast<std::string*>(f.ptr);
    case ConfigFieldType::OPTIONS: {
        const char* b = static_cast<const char*>(f.ptr);
        // The buffer may be full to its last byte with no terminator, so the length search stops
        // at CONFIG_OPTIONS_SIZE.
        return std::string(b, strnlen(b, CONFIG_OPTIONS_SIZE));
    }
    case ConfigFieldType::LIST: return JSON::fs_table_JSON(static_cast<std::vector<std::string>*>(f.ptr));
    }
    return std::string();
}

// Parses one column's text into its field. Numbers go through the C conversions, which give 0 for
// text without leading digits: both the empty blank of AGENT_MASK and the "NULL" that
// callbackConfig puts in for a null column read as 0, and a flag reads as false. A text field
// keeps whatever string arrives.
void storeValue(Config& cfg, int index, const std::string& text)
{
    ConfigFieldRef f = cfg.field(index);
    const char* s = text.c_str();
    switch (f.type) {
    case ConfigFieldType::I32: *static_cast<int32_t*>(f.ptr) = std::atoi(s); break;
    case ConfigFieldType::U8: *static_cast<uint8_t*>(f.ptr) = static_cast<uint8_t>(std::atoi(s)); break;
    case ConfigFieldType::FLAG: *static_cast<bool*>(f.ptr) = std::atoi(s) != 0; break;
    case ConfigFieldType::U16: *static_cast<uint16_t*>(f.ptr) = static_cast<uint16_t>(std::atoi(s)); break;
    case ConfigFieldType::LONG:
        *static_cast<long*>(f.ptr) = std::strcmp(kColumns[index].dbClass, "timeout") == 0 ? std::strtol(s, nullptr, 10)
                                                                                         : std::atol(s);
        break;
    case ConfigFieldType::U32:
        *static_cast<uint32_t*>(f.ptr) = std::strcmp(kColumns[index].dbClass, "port") == 0
                                             ? static_cast<uint32_t>(std::strtoul(s, nullptr, 10))
                                             : static_cast<uint32_t>(std::strtoll(s, nullptr, 10));
        break;
    case ConfigFieldType::U64: *static_cast<uint64_t*>(f.ptr) = std::strtoull(s, nullptr, 10); break;
    case ConfigFieldType::I64:
        // Read back through 32 bits, as the stage always was.
        *static_cast<int64_t*>(f.ptr) = static_cast<int64_t>(std::atoi(s));
        break;
    case ConfigFieldType::TEXT: *static_cast<std::string*>(f.ptr) = text; break;
    case ConfigFieldType::OPTIONS: {
        char* b = static_cast<char*>(f.ptr);
        // Clearing first keeps the tail of a longer old value from staying behind a shorter new
        // one. Text beyond CONFIG_OPTIONS_SIZE is cut.
        std::memset(b, 0, CONFIG_OPTIONS_SIZE);
        std::memcpy(b, text.data(), std::min<size_t>(text.size(), CONFIG_OPTIONS_SIZE));
        break;
    }
    case ConfigFieldType::LIST: {
        auto& list = *static_cast<std::vector<std::string>*>(f.ptr);
        // Two stored forms are accepted: a brace marks JSON, anything else is read as numbers
        // packed 16 characters each.
        if (text.find('{') != std::string::npos) {
            list = JSON::fs_table_get(text);
        } else {
            list.clear();
            // Uses FS_NUMBER_COUNT of the same record, so that key must be stored before this one;
            // the ascending walk in parseSelectedValue does so, 19 before 20. With a count of 3
            // and 32 characters the list gets characters 0 to 15, 16 to 31 and an empty string.
            // The size test matters because substr throws when its start lies past the end.
            for (size_t k = 0; k < cfg.FS_NUMBER_COUNT; ++k)
                list.push_back(16 * k < text.size() ? text.substr(16 * k, 16) : std::string());
        }
        break;
    }
    }
}

}  // namespace

const ConfigColumn& ConfigDb_column(int index)
{
    if (index < 0 || index >= 106)
        return kNoColumn;
    return kColumns[index];
}

// For showing a value to people: an index out of range gives an empty string, and a secret gives
// the same three stars whether it is set or empty.
std::string ConfigDb_shownValue(Config& cfg, int index)
{
    if (index < 0 || index >= 106)
        return std::string();
    return isSecret(kColumns[index].column) ? "***" : formatValue(cfg, index);
}

// Holds one name for each key index, so a position in this list is also the mask bit. A key
// without a column gets its Config name, which keeps the positions aligned and lets
// updateOptimized notice such a key later.
const std::vector<std::string>& sqlWrapper::fieldNames()
{
    // Made once: objects on other threads read it while one is constructed.
    static const std::vector<std::string> names = [] {
        std::vector<std::string> out;
        for (int i = 0; i < 106; ++i)
            out.push_back(kColumns[i].column ? kColumns[i].column : Config::keyName(i));
        return out;
    }();
    return names;
}

void sqlWrapper::fieldNamesInit() { fieldNames(); }

std::string sqlWrapper::hotkeyDbPath()
{
    return Platform_Path("/Varno/hotkeyDb.db");
}

sqlWrapper::sqlWrapper()
{
    fieldNamesInit();
}

sqlWrapper::~sqlWrapper() = default;

// Returns the SQLite result code itself, unlike the 0 or -1 of the configuration methods.
int sqlWrapper::openDb(const std::string& path, sqlite3** db)
{
    std::string error;
    const int rc = SqliteStore::open(path, db, &error);
    if (rc != SQLITE_OK) {
        logERR_c(0, "CAN'T OPEN %s db: %s !", path.c_str(), error.c_str());
        return rc;
    }
    logDBG_c(0, "OPEN %s db SUCCESSFULLY", path.c_str());
    return SQLITE_OK;
}

int sqlWrapper::execBound(sqlite3* db, const std::string& sql, const std::vector<std::string>& binds, RowCallback cb,
                          void* data, SqliteStore::Statements* kept)
{
    const int rc = SqliteStore::exec(db, sql, binds, cb, data, kept);
    if (rc != SQLITE_OK)
        logERR_c(0, "SQL ERROR: %s %s %d", sqlite3_errstr(rc), sqlite3_errmsg(db), rc);
    return rc;
}

// Runs whatever the caller has put into configQuery and configBinds, and passes each result to
// callbackConfig. Callers that hold configMutex take configFileMutex_ second, here; keep that
// order, since the reverse could deadlock.
int sqlWrapper::makeConfigRequest()
{
    std::lock_guard<std::mutex> lock(configFileMutex_);
    const std::string path = configDbPath();
    // A changed path replaces the handle, so a request never runs on a connection opened for
    // another file.
    if (!configFile_ || configFilePath_ != path) {
        configFile_ = std::make_unique<SqliteStore::Handle>(path);
        configFilePath_ = path;
    }
    // The file stays open between requests: no schema read for each one.
    int rc = SQLITE_OK;
    std::string error;
    configDbHandle = configFile_->get(&rc, &error);
    if (!configDbHandle) {
        logERR_c(0, "CAN'T OPEN %s db: %s !", path.c_str(), error.c_str());
        return -1;
    }
    rc = execBound(configDbHandle, configQuery, configBinds, callbackConfig, this, configFile_->statements());
    configDbHandle = nullptr;
    // Dropping the connection also ends a transaction left open when a BEGIN ... COMMIT text fails
    // in the middle, as SQLite rolls back unfinished work on close.
    if (rc != SQLITE_OK)
        configFile_->close();  // opened afresh by the next request
    // The values belong to this request only; left in place, they would be bound to the next one.
    configBinds.clear();
    return rc == SQLITE_OK ? 0 : -1;
}

// Receives the result rows of a request. Values are kept only while updateConfigFlag is set;
// otherwise they are just logged, which is how printConfigDb works. Returning 0 lets the statement
// go on.
int sqlWrapper::callbackConfig(void* data, int argc, char** argv, char** colNames)
{
    auto* self = static_cast<sqlWrapper*>(data);
    logDBG_c(0, "CALLBACK CONFIG!");
    if (argc == 0) {
        if (self)
            self->queryConfigRdy = true;
        return 0;
    }
    for (int i = 0; i < argc; ++i) {
        const char* v = argv[i] ? argv[i] : "NULL";
        logDBG_c(0, "%s = %s", colNames[i], isSecret(colNames[i]) ? "***" : v);
        if (!self || !self->updateConfigFlag)
            continue;
        // SQLite names an unaliased expression by its own text, so the count added by
        // addConfigCountQuery is recognised by this exact string. Giving it an alias, or changing
        // its spelling in the query, would push the number in among the field values.
        if (std::strcmp(colNames[i], "COUNT(*)") == 0) {
            self->foundCfgSize = v;
            self->configDbSize = std::strcmp(v, "NULL") == 0 ? 0 : std::atoi(v);
        } else {
            // Appended in column order without the name. parseSelectedValue relies on that order,
            // and a second CONFIG row would make the count of values too large for the mask.
            self->foundCfgValue.push_back(v);
        }
    }
    if (self)
        self->queryConfigRdy = true;
    return 0;
}

// Lists names in ascending key order by testing a one-key mask for each index. parseSelectedValue
// must walk the mask the same way, because values are matched to keys by position alone.
std::vector<std::string> sqlWrapper::parseMask(const DYNAMIC_MASK& mask)
{
    std::vector<std::string> names;
    const std::vector<std::string>& all = fieldNames();
    for (size_t i = 0; i < all.size() && i < 120; ++i)
        if (DYNAMIC_MASK(120, static_cast<int>(i)) && mask)
            names.push_back(all[i]);
    return names;
}

void sqlWrapper::addConfigSelectQuery(std::string& request, const std::string& column)
{
    request += "SELECT " + column + " FROM CONFIG;";
}

// Adds a placeholder to the SQL and its value to configBinds together, as the two must stay in
// step. The column name is pasted in, so it has to be checked beforehand.
void sqlWrapper::addConfigUpdateQuery(std::string& request, const std::string& column, const std::string& value)
{
    request += "UPDATE CONFIG SET " + column + "=? WHERE ID=1;";
    configBinds.push_back(value);
}

void sqlWrapper::addConfigCountQuery(std::string& request)
{
    request += "SELECT COUNT(*) FROM CONFIG;";
}

// Names without a column are skipped, so the result can be shorter than the input. For KKT_MODE
// and TERMINAL_MODE it holds one value for two names, and updateOptimized refuses the write on
// that difference.
std::vector<std::string> sqlWrapper::parseUpdateValue(std::vector<std::string> names, Config* cfg)
{
    std::vector<std::string> values;
    logDBG_c(0, "PARSE UPDATE VALUE");
    if (!cfg)
        return values;
    for (const auto& name : names) {
        int i = columnIndex(name);
        if (i >= 0)
            values.push_back(formatValue(*cfg, i));
    }
    logDBG_c(0, "NEED TO UPDATE %d FIELDS\nPARSE UPDATE VALUE SUCCESS", static_cast<int>(values.size()));
    return values;
}

int sqlWrapper::parseSelectedValue(const DYNAMIC_MASK& mask, std::vector<std::string> values, Config* cfg)
{
    std::vector<int> indices;
    for (size_t i = 0; i < fieldNames().size() && i < 120; ++i)
        if (DYNAMIC_MASK(120, static_cast<int>(i)) && mask)
            indices.push_back(static_cast<int>(i));
    if (indices.empty() || !cfg) {
        logERR_c(0, "NOTHING TO PARS!!!");
        return -1;
    }
    // Checked before anything is stored, so a mismatch leaves the record unchanged instead of
    // shifting values into the wrong fields.
    if (indices.size() != values.size()) {
        logERR_c(0, "THE COUNT OF VALUES NOT EQUAL FIELDS IN MASK!!!");
        return -1;
    }
    logINFO_c(0, "PARSING %d ELEMENTS!", static_cast<int>(indices.size()));
    for (size_t k = 0; k < indices.size(); ++k) {
        int i = indices[k];
        storeValue(*cfg, i, values[k]);
        // PAYING_AGENT_SIGN has no column, so it is derived whenever AGENT_MASK is read: a mask of
        // 0 gives 0, any other value gives 1.
        if (i == 45)
            cfg->PAYING_AGENT_SIGN = cfg->AGENT_MASK != 0 ? 1 : 0;
    }
    return 0;
}

// Shares configMutex with updateOptimized, so a copy cannot run while that method is filling or
// reading a record.
void sqlWrapper::copyConfig(Config* to, Config* from, DYNAMIC_MASK mask)
{
    std::lock_guard<std::mutex> lock(configMutex);
    FilesVO::cfg_data_copy(to, from, mask);
}

// Reads the masked keys into cfg when how is 1 and writes them from cfg when it is 0. Writes go to
// the row with ID 1, the one createBlankConfig makes in a new table.
int sqlWrapper::updateOptimized(int how, const DYNAMIC_MASK& mask, Config* cfg)
{
    std::lock_guard<std::mutex> lock(configMutex);
    logDBG_c(0, "UPDATE START");
    if (!cfg) {
        logERR_c(0, "INCORRECT CONFIG POINTER!");
        return -1;
    }
    // The cast turns a negative value into a very large one, so a single comparison refuses
    // everything but 0 and 1.
    if (static_cast<unsigned>(how) > 1) {
        logERR_c(0, "INCORRECT HOW!");
        return -1;
    }
    // callbackConfig only appends, so values left from an earlier request would break the count
    // check after a read.
    foundCfgValue.clear();
    std::vector<std::string> names = parseMask(mask);
    if (names.empty()) {
        logERR_c(0, "INCORRECT FIELDS LIST!");
        return -1;
    }
    configQuery.clear();
    configBinds.clear();
    if (how == 1) {
        // One statement, so that a key without a column fails the whole read.
        configQuery = "SELECT ";
        // Keys 2 and 4 give "SELECT TERMINAL_MODE, SHIFT_TIMER FROM CONFIG;", with the separator
        // put before every name but the first.
        for (size_t i = 0; i < names.size(); ++i)
            configQuery += (i ? ", " : "") + names[i];
        configQuery += " FROM CONFIG;";
    } else {
        std::vector<std::string> values = parseUpdateValue(names, cfg);
        if (values.empty()) {
            logERR_c(0, "NOTHING TO UPDATE!!!");
            return -1;
        }
        if (values.size() != names.size()) {
            logERR_c(0, "THE COUNT OF VALUES NOT EQUAL FIELDS TO UPDATE!!! real:%d and desired:%d",
                     static_cast<int>(values.size()), static_cast<int>(names.size()));
            return -1;
        }
        // One statement, so that the row changes as a whole or not at all.
        configQuery = "UPDATE CONFIG SET ";
        for (size_t i = 0; i < names.size(); ++i)
            configQuery += (i ? ", " : "") + names[i] + "=?";
        configQuery += " WHERE ID=1;";
        // The values follow the order of names, the same order as the placeholders above; the
        // equal counts checked earlier make the pairs match.
        configBinds = values;
    }
    addConfigCountQuery(configQuery);
    queryConfigRdy = false;
    updateConfigFlag = true;
    int rc = makeConfigRequest();
    // Lowered before the result is examined, so a failed request does not leave collecting
    // switched on for the next one.
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED CONFIG FIELD OPERATION");
        return -1;
    }
    if (how == 1 && parseSelectedValue(mask, foundCfgValue, cfg) < 0) {
        logERR_c(0, "PARSE SELECTED VALUE FAILED!");
        return -1;
    }
    logDBG_c(0, "UPDATE SUCCESS");
    return 0;
}

// Works on one column by name: 1 reads, any other how writes. The value argument serves only the
// write; what a read finds goes through the callback into foundCfgValue. It does not take
// configMutex itself, so a caller can hold configDbLock around the call and its use of the result.
int sqlWrapper::configFieldOperation(const std::string& column, std::string& value, int how)
{
    logDBG_c(0, "CONFIG FIELD OPERATION");
    if (columnIndex(column) < 0) {
        logERR_c(0, "FAILED CONFIG FIELD OPERATION");
        return -1;
    }
    configQuery.clear();
    configBinds.clear();
    if (how == 1) {
        logDBG_c(0, "CONFIG DB SELECT");
        addConfigSelectQuery(configQuery, column);
    } else {
        logDBG_c(0, "CONFIG DB UPDATE");
        addConfigUpdateQuery(configQuery, column, value);
    }
    addConfigCountQuery(configQuery);
    updateConfigFlag = true;
    queryConfigRdy = false;
    int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED CONFIG FIELD OPERATION");
        return -1;
    }
    logDBG_c(0, "CONFIG DB FIELD OPERATION SUCCESS");
    return 0;
}

// Has no IF NOT EXISTS, so on a file that already has the table it fails and leaves the stored
// configuration alone. The table and its blank row are two requests: if the second fails, the
// table stays without a row. It does not take configMutex.
int sqlWrapper::createConfigDb()
{
    logDBG_c(0, "CREATE CONFIG DB");
    fieldNamesInit();
    configQuery = "CREATE TABLE CONFIG(ID INTEGER PRIMARY KEY AUTOINCREMENT";
    for (int i : columnOrder())
        configQuery += std::string(",") + kColumns[i].column + "    " + kColumns[i].declaration;
    configQuery += ");";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO CREATE TABLE CONFIG!");
        return -1;
    }
    if (createBlankConfig() != 0) {
        logERR_c(0, "FAILED TO CREATE BLANK CONFIG!");
        return -1;
    }
    logDBG_c(0, "CREATE CONFIG DB SUCCESS");
    return 0;
}

// Column names, placeholders and values are built in one loop so that they stay equal in number
// and order. ID is not listed, so a newly created table gives this row ID 1, the row that every
// update addresses.
int sqlWrapper::createBlankConfig()
{
    logDBG_c(0, "CREATE BLANK");
    std::string cols, marks;
    configBinds.clear();
    for (int i : columnOrder()) {
        cols += std::string(cols.empty() ? "" : ", ") + kColumns[i].column;
        marks += marks.empty() ? "?" : ", ?";
        // "@version" in the table is a marker replaced by the running program's version; other
        // blanks are bound as they stand.
        configBinds.push_back(std::strcmp(kColumns[i].blank, "@version") == 0 ? varno_cur_version
                                                                              : kColumns[i].blank);
    }
    configQuery = "INSERT INTO CONFIG(" + cols + ") VALUES(" + marks + ");";
    queryConfigRdy = false;
    if (makeConfigRequest() != 0) {
        logERR_c(0, "CONFIG FIELD OPERATION FAILED!");
        return -1;
    }
    logDBG_c(0, "CREATE BLANK SUCCESS");
    return 0;
}

// The default is pasted into the statement, which is possible because it is formatted from a
// number. SQLite then shows that default in existing rows, so no separate UPDATE is needed. It
// fails if the column already exists.
int sqlWrapper::addIntColumnToConfig(const std::string& column, const int64_t& def)
{
    std::lock_guard<std::mutex> lock(configMutex);
    if (columnIndex(column) < 0) {
        logERR_c(0, "FAILED TO add column to config");
        return -1;
    }
    configQuery = "ALTER TABLE CONFIG ADD COLUMN " + column + " INTEGER DEFAULT " +
                  fmt("%lld", static_cast<long long>(def)) + ";";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO add column to config");
        return -1;
    }
    return 0;
}

int sqlWrapper::addTextColumnToConfig(const std::string& column, const std::string& def)
{
    std::lock_guard<std::mutex> lock(configMutex);
    if (columnIndex(column) < 0) {
        logERR_c(0, "FAILED TO add column to config");
        return -1;
    }
    // A schema statement takes no parameters: the column is added empty and
    // the existing rows then get the value as a bound parameter.
    configQuery = "BEGIN; ALTER TABLE CONFIG ADD COLUMN " + column + " TEXT DEFAULT '';";
    configBinds.clear();
    if (!def.empty()) {
        // Has no WHERE on purpose: each existing row gets the value.
        configQuery += "UPDATE CONFIG SET " + column + "=?;";
        configBinds.push_back(def);
    }
    configQuery += "COMMIT;";
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO add column to config");
        return -1;
    }
    return 0;
}

// Reads the column names of the table through the usual value collecting, one name for each result
// row. A failed request also gives false, so false means only that the column was not seen.
bool sqlWrapper::columnExists(const std::string& column)
{
    std::lock_guard<std::mutex> lock(configMutex);
    foundCfgValue.clear();
    configQuery = "SELECT name FROM pragma_table_info('CONFIG');";
    configBinds.clear();
    updateConfigFlag = true;
    int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0)
        return false;
    for (const auto& n : foundCfgValue)
        if (n == column)
            return true;
    return false;
}

// Adds the missing columns one by one, each in its own request, so an interrupted upgrade can be
// run again and continues with what is left. cfg must already hold the values wanted for the
// RECORD columns. The methods called here lock configMutex themselves, so it must not be held on
// entry.
int sqlWrapper::upgradeConfigSchema(Config& cfg, uint64_t lastFd)
{
    fieldNamesInit();
    struct Added {
        int index;
        // Tells where the starting value comes from: the constant in value, an empty text, the
        // field in cfg, or the lastFd argument. Only INT_CONST uses value.
        enum { INT_CONST, TEXT_EMPTY, RECORD, LASTFD } kind;
        int64_t value;
    };
    // These starting values are for upgraded files and are separate from the blanks in kColumns:
    // SOUND_BUTTON, key 82, starts at 0 here and at 1 in a new table. The order sets where the
    // columns land in the file, which does no harm because reads and writes name their columns.
    static const Added kAdded[] = {
        {83, Added::TEXT_EMPTY, 0}, {82, Added::INT_CONST, 0}, {84, Added::INT_CONST, 1},
        {85, Added::INT_CONST, 0},  {86, Added::INT_CONST, 0}, {87, Added::LASTFD, 0},
        {88, Added::INT_CONST, 0},  {89, Added::INT_CONST, 0}, {90, Added::INT_CONST, 1},
        {91, Added::RECORD, 0},     {92, Added::RECORD, 0},    {93, Added::RECORD, 0},
        {94, Added::TEXT_EMPTY, 0}, {95, Added::RECORD, 0},    {96, Added::RECORD, 0},
        {97, Added::RECORD, 0},     {98, Added::RECORD, 0},    {99, Added::RECORD, 0},
        {100, Added::RECORD, 0},    {101, Added::RECORD, 0},   {102, Added::RECORD, 0},
        {104, Added::INT_CONST, 0}, {105, Added::INT_CONST, 0}, {103, Added::INT_CONST, 0},
    };
    bool allThere = true;
    for (const Added& a : kAdded) {
        const std::string column = kColumns[a.index].column;
        if (columnExists(column))
            continue;
        int rc;
        // Decides how a RECORD value is added. CLASS "text", such as UTM_ADDRESS, goes through a
        // bound value; the rest pass through their text form as numbers, so a UTM_TIMEOUT of 60
        // becomes "60" and then INTEGER DEFAULT 60.
        const bool text = std::strcmp(kColumns[a.index].dbClass, "text") == 0;
        if (a.kind == Added::TEXT_EMPTY)
            rc = addTextColumnToConfig(column, "");
        else if (a.kind == Added::INT_CONST)
            rc = addIntColumnToConfig(column, a.value);
        else if (a.kind == Added::LASTFD)
            rc = addIntColumnToConfig(column, static_cast<int64_t>(lastFd));
        else if (text)
            rc = addTextColumnToConfig(column, formatValue(cfg, a.index));
        else
            rc = addIntColumnToConfig(column, static_cast<int64_t>(std::strtoll(formatValue(cfg, a.index).c_str(), nullptr, 10)));
        // A failed addition is forgiven if the column is there after all, for instance when the
        // first check itself had failed. Otherwise the loop still tries the remaining columns.
        if (rc != 0 && !columnExists(column))
            allThere = false;
    }
    if (!allThere) {
        logERR_c(0, "CONFIG UPGRADE INCOMPLETE, VERSION NOT WRITTEN");
        return -1;
    }
    // Written last, and only with all columns present, so a file never carries the new version
    // while columns are missing. The "35" blank of CONFIG_VER in kColumns has to change together
    // with kConfigVersion.
    cfg.CONFIG_VER = kConfigVersion;
    return updateOptimized(0, CONFIG_VER, &cfg);
}

// Returns the number of rows: 0 means a table without its row, while -1 means the query failed, as
// it does when the table is missing.
int sqlWrapper::sizeConfigDb()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery.clear();
    configBinds.clear();
    addConfigCountQuery(configQuery);
    updateConfigFlag = true;
    queryConfigRdy = false;
    configDbSize = 0;
    int rc = makeConfigRequest();
    updateConfigFlag = false;
    if (rc != 0) {
        logERR_c(0, "FAILED TO SIZE ConfigDb");
        return -1;
    }
    if (configDbSize > 0)
        logDBG_c(0, "CONFIG DB SIZE IS OK");
    return configDbSize;
}

int sqlWrapper::printConfigDb()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "SELECT * FROM CONFIG;";
    configBinds.clear();
    // With collecting off, callbackConfig only writes the values to the debug log, with the
    // secrets starred out, and the shared results stay untouched.
    updateConfigFlag = false;
    if (makeConfigRequest() != 0) {
        logINFO_c(0, "Failed to execute config query");
        return -1;
    }
    return 0;
}

// The result is reversed against the usual sense: true means the drop failed. A missing table
// counts as success because of IF EXISTS.
bool sqlWrapper::configDrop()
{
    std::lock_guard<std::mutex> lock(configMutex);
    configQuery = "DROP TABLE IF EXISTS CONFIG;";
    configBinds.clear();
    if (makeConfigRequest() != 0) {
        logERR_c(0, "FAILED TO drop config!!!");
        return true;
    }
    return false;
}

// Lets a caller hold configMutex over several steps. The mutex is not recursive, so between this
// and configDbUnlock the same thread must not call methods that lock it themselves, such as
// updateOptimized, copyConfig or sizeConfigDb; configFieldOperation and createConfigDb do not lock
// it.
void sqlWrapper::configDbLock()
{
    configMutex.lock();
}

// Must be called by the thread that locked, on every way out, or all later configuration requests
// that take the mutex will wait forever.
void sqlWrapper::configDbUnlock()
{
    configMutex.unlock();
}

DbState sqlWrapper::probeTable(const std::string& path, const char* table)
{
    return SqliteStore::probe(path, table);
}

DbState sqlWrapper::configDbState()
{
    std::lock_guard<std::mutex> lock(configMutex);
    return probeTable(configDbPath(), "CONFIG");
}

// Takes no configMutex, since it looks at a different file and uses none of the shared query
// members.
DbState sqlWrapper::hotkeyDbState()
{
    return probeTable(hotkeyDbPath(), "HOTKEY");
}

bool sqlWrapper::moveAside(const std::string& path)
{
    return SqliteStore::moveAside(path);
}
