// The register's registration data and working settings held by the fiscal
// core: device information, storage information and the settings table, one
// value at a time under the command mutex, and their copy into Config.
#include "EncodeConvertor.h"
#include "bios.h"
#include "config.h"
#include "fcclient/doclib.h"
#include "logstore/logstore.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace {

// The attribute lets the compiler check the arguments against the printf pattern: argument 1 is
// the pattern, and checking starts at argument 2.
std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    // vsnprintf writes at most 511 bytes plus the closing zero, so a longer text is cut and does
    // not overrun buf. The callers here use the result as a log label, so a long value is cut in
    // the log but stays whole in the caller's variable.
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// The readers' line: the operation, "НЕ " on failure, the labelled value.
void logRead(const char* op, bool ok, const std::string& label)
{
    // The label goes in as a %s argument and not as part of the pattern, so a percent sign inside
    // a value from the core is printed as it stands.
    if (ok)
        logINFO_c(0, CP866_TEXT("%s\t\t%sВЫПОЛНЕНО!   %s"), op, "", label.c_str());
    else
        logERR_c(0, CP866_TEXT("%s\t\t%sВЫПОЛНЕНО!   %s"), op, CP866_TEXT("НЕ "), label.c_str());
}

std::string trimRight(std::string s)
{
    // Blanks go from the end only, inner ones stay. A text of nothing but blanks becomes empty,
    // and the empty() test keeps back() from being called on an empty string.
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

std::mutex& lockOf(std::mutex* m)
{
    // BIOS hands every RUS its command mutex; a lone RUS (tests) gets this one.
    static std::mutex own;
    // Objects with a null pointer share the one static mutex, so they also exclude one another.
    return m ? *m : own;
}

}  // namespace

// ---- readers ----

namespace {

// A text of device information `request` (value `field`), trailing blanks
// removed when asked.
bool kktInfoText(std::mutex* m, int request, int field, FB_OPERATION_CRITICAL_LEVEL level, bool trim,
                 std::string& out)
{
    // The zero fill makes a request that writes nothing give an empty text instead of stray bytes.
    char buf[32] = {0};
    int rc;
    {
        // The mutex covers the core call alone and is free again before the code is judged.
        // std::mutex is not recursive, so a caller must not already hold it.
        std::lock_guard<std::mutex> g(lockOf(m));
        rc = getKKTInfoNum(request, field, buf, sizeof buf);
    }
    // On a refused request out is not touched, so the caller keeps the value it came with.
    if (!isCommandComplete(rc, level))
        return false;
    out = trim ? trimRight(buf) : std::string(buf);
    return true;
}

bool kktInfoNumber(std::mutex* m, int request, int field, unsigned long& out)
{
    std::string text;
    if (!kktInfoText(m, request, field, FB_OPERATION_LEVEL_1, false, text))
        return false;
    // strtoul stops at the first character that is not a digit, and a text without digits gives 0.
    // Such a text still counts as a success, since only the exchange itself decides the return
    // value.
    out = std::strtoul(text.c_str(), nullptr, 10);
    return true;
}

// Reads one value of the settings table as text. The value lands in a local first, so out changes
// only after the core has accepted the request. Takes the mutex itself.
bool settingText(std::mutex* m, int table, int index, std::string& out)
{
    std::string value;
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(m));
        rc = getStrFromSettingsTable(value, table, index, 0);
    }
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1))
        return false;
    out = value;
    return true;
}

// The same scheme as settingText, for storage information: request 14 is fixed and `field` picks
// the value. getFfdKktVer uses field 5, getFsFfdVer 6 and getKktVer 4.
bool fnInfoText(std::mutex* m, int field, std::string& out)
{
    std::string value;
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(m));
        rc = getStrFromInfoFN(14, field, value);
    }
    if (!isCommandComplete(rc, FB_OPERATION_LEVEL_1))
        return false;
    out = value;
    return true;
}

// Two settings joined; only the first part stays when the second read fails.
bool joinedSetting(std::mutex* m, int table, int first, int second, std::string& out)
{
    // The parts are read under two separate locks, so another command may run between them. When
    // the first read fails, out is untouched; when only the second fails, out already holds the
    // first part although the result is false. With "Main " and "Street 1" the caller gets "Main
    // Street 1"; no separator is added.
    std::string a, b;
    if (!settingText(m, table, first, a))
        return false;
    const bool ok = settingText(m, table, second, b);
    out = ok ? a + b : a;
    return ok;
}

}  // namespace

// Fetches through a helper, writes one log line, returns the helper's result; the readers below
// follow the same scheme. After a failure the logged value is what the caller's variable held
// before the call, not something the core sent.
bool BIOS::RUS::getKKTPlantNum(std::string& out)
{
    const bool ok = kktInfoText(cmdMutex, 1, 1, FB_OPERATION_LEVEL_2, true, out);
    logRead("getKKTPlantNum", ok, format(CP866_TEXT("Заводской номер ККТ = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getOrganizationINN(std::string& out)
{
    const bool ok = kktInfoText(cmdMutex, 3, 1, FB_OPERATION_LEVEL_2, true, out);
    logRead("getOrganizationINN", ok, format(CP866_TEXT("ИНН организации = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getKKTRegNum(std::string& out)
{
    const bool ok = kktInfoText(cmdMutex, 4, 1, FB_OPERATION_LEVEL_2, true, out);
    logRead("getKKTRegNum", ok, format(CP866_TEXT("Регистрационный номер ККТ = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getDateLastRegistration(std::string& out)
{
    const bool ok = kktInfoText(cmdMutex, 6, 1, FB_OPERATION_LEVEL_1, false, out);
    logRead("getDateLastRegistration", ok,
            format(CP866_TEXT("Дата последней регистрации/перерегистрации = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getDateTimeOpenShift(std::string& out)
{
    std::string date, time;
    // && skips the time request once the date is refused. Both parts go to locals, so out gets a
    // full "date time" pair or stays as it was.
    const bool ok = kktInfoText(cmdMutex, 17, 1, FB_OPERATION_LEVEL_1, false, date) &&
                    kktInfoText(cmdMutex, 17, 2, FB_OPERATION_LEVEL_1, false, time);
    if (ok)
        out = date + " " + time;
    logRead("getDateTimeOpenShift", ok, format(CP866_TEXT("Дата и время открытия смены = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getTaxSystems(uint8_t& out)
{
    unsigned long v = 0;
    // Request 23 carries three numbers: value 1 here, value 2 in getSignAndAgents and value 3 in
    // getPrinterMachine. The number arrives as unsigned long and is narrowed, so here only the low
    // 8 bits are kept: 257 would become 1.
    const bool ok = kktInfoNumber(cmdMutex, 23, 1, v);
    if (ok)
        out = static_cast<uint8_t>(v);
    logRead("getTaxSystems", ok, format(CP866_TEXT("СНО = %d"), out));
    return ok;
}

bool BIOS::RUS::getSignAndAgents(uint16_t& out)
{
    unsigned long v = 0;
    const bool ok = kktInfoNumber(cmdMutex, 23, 2, v);
    if (ok)
        out = static_cast<uint16_t>(v);
    logRead("getSignAndAgents", ok, format(CP866_TEXT("Признаки и статус агентов = %d"), out));
    return ok;
}

bool BIOS::RUS::getPrinterMachine(uint16_t& out)
{
    unsigned long v = 0;
    const bool ok = kktInfoNumber(cmdMutex, 23, 3, v);
    if (ok)
        out = static_cast<uint16_t>(v);
    logRead("getPrinterMachine", ok, format(CP866_TEXT("Установка принтера в авт режиме = %d"), out));
    return ok;
}

bool BIOS::RUS::getFSValidityDate(uint16_t& out)
{
    // The key resource is the second value; the first is the end date. The
    // core gives it only for a storage of format 1.1: its absence is no
    // failed exchange, so it raises no error for the cashier.
    char buf[32] = {0};
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = getKKTInfoNum(14, 2, buf, sizeof buf);
    }
    // The comparison has to stand first: && then stops before isCommandComplete sees the "no
    // value" code. The result is still false, and out keeps its earlier value.
    const bool ok = rc != FCCLIENT_ERR_NO_VALUE && isCommandComplete(rc, FB_OPERATION_LEVEL_1);
    if (ok)
        out = static_cast<uint16_t>(std::strtoul(buf, nullptr, 10));
    logRead("getFSValidityDate", ok, format(CP866_TEXT("Ресурс ключей ФН = %d"), out));
    return ok;
}

bool BIOS::RUS::getOrganizationName(std::string& out)
{
    // The name is kept in two cells of table 30, indexes 0 and 1; the address takes indexes 2 and
    // 3 in the same way.
    const bool ok = joinedSetting(cmdMutex, 30, 0, 1, out);
    logRead("getOrganizationName", ok, format(CP866_TEXT("Наименование организации = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getOrganizationAddress(std::string& out)
{
    const bool ok = joinedSetting(cmdMutex, 30, 2, 3, out);
    logRead("getOrganizationAddress", ok, format(CP866_TEXT("Адрес организации = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getCalculationPlace(std::string& out)
{
    const bool ok = settingText(cmdMutex, 85, 0, out);
    logRead("getCalculationPlace", ok, format(CP866_TEXT("Место расчетов = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getOFDName(std::string& out)
{
    const bool ok = settingText(cmdMutex, 81, 0, out);
    logRead("getOFDName", ok, format(CP866_TEXT("Наименование ОФД = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getOFDPort(int& out)
{
    std::string text;
    // The port is stored as text. atoi turns a text without leading digits into 0, and no range is
    // checked on this side; setOFDSettings checks the range when writing.
    const bool ok = settingText(cmdMutex, 78, 0, text);
    if (ok)
        out = std::atoi(text.c_str());
    logRead("getOFDPort", ok, format(CP866_TEXT("Порт ОФД = %d"), out));
    return ok;
}

bool BIOS::RUS::getOFDAddress(std::string& out)
{
    const bool ok = settingText(cmdMutex, 77, 0, out);
    logRead("getOFDAddress", ok, format(CP866_TEXT("Адрес ОФД = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getOFDINN(std::string& out)
{
    const bool ok = settingText(cmdMutex, 71, 0, out);
    logRead("getOFDINN", ok, format(CP866_TEXT("ИНН ОФД = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getRecSenderEmail(std::string& out)
{
    const bool ok = settingText(cmdMutex, 82, 0, out);
    logRead("getRecSenderEmail", ok, format(CP866_TEXT("Адрес отправителя чеков = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getAutomatNum(std::string& out)
{
    const bool ok = settingText(cmdMutex, 70, 0, out);
    logRead("getAutomatNum", ok, format(CP866_TEXT("Номер автомата = %s"), out.c_str()));
    return ok;
}

bool BIOS::RUS::getFfdKktVer(uint8_t& out)
{
    std::string text;
    const bool ok = fnInfoText(cmdMutex, 5, text);
    if (ok)
        out = static_cast<uint8_t>(std::atoi(text.c_str()));
    logRead("getFfdKktVer", ok, format(CP866_TEXT("Версия ФФД ККТ = %d"), out));
    return ok;
}

bool BIOS::RUS::getFsFfdVer(uint8_t& out)
{
    std::string text;
    const bool ok = fnInfoText(cmdMutex, 6, text);
    if (ok)
        out = static_cast<uint8_t>(std::atoi(text.c_str()));
    logRead("getFsFfdVer", ok, format(CP866_TEXT("Версия ФФД ФН = %d"), out));
    return ok;
}

bool BIOS::RUS::getKktVer(std::string& out)
{
    const bool ok = fnInfoText(cmdMutex, 4, out);
    logRead("getKktVer", ok, format(CP866_TEXT("Версия ККТ = %s"), out.c_str()));
    return ok;
}

// ---- OFD state, the configuration fill ----

bool BIOS::RUS::getOFDStatus(int& status)
{
    // This uses the one-argument form of libGetStatusOFD, which gives the state alone.
    // getStatusOfd and getOfdDisconnectStatus use the longer form, with the count, number and date
    // of unsent documents.
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libGetStatusOFD(status);
    }
    const bool ok = isCommandComplete(rc, FB_OPERATION_LEVEL_1);
    logERR_c(0, CP866_TEXT("%s\t%sВЫПОЛНЕНО!"), "getOFDStatus", ok ? "" : CP866_TEXT("НЕ "));
    if (!ok)
        return false;
    // The state is looked at only after an accepted request. 0 and 1 have their own messages, and
    // any other number is reported as not available.
    if (status == 0)
        logERR_c(0, CP866_TEXT("%s\t\t ОФД не настроен"), "getOFDStatus");
    else if (status == 1)
        logERR_c(0, CP866_TEXT("%s\t\t ОФД доступен"), "getOFDStatus");
    else
        logERR_c(0, CP866_TEXT("%s\t\t ОФД не доступен"), "getOFDStatus");
    return true;
}

// Fills cfg reader by reader and ignores their results, so one refused value does not stop the
// rest. A field whose read fails keeps its earlier content, apart from the joined name and
// address, which may hold just their first part. The return value is always true and says nothing
// about the reads. Each reader locks for itself, so the caller must not hold the command mutex.
bool BIOS::RUS::getSettingsFromSolum(Config& cfg)
{
    getOrganizationINN(cfg.ORGANIZATION_INN);
    getKKTRegNum(cfg.KKT_REG_NUM);
    getTaxSystems(cfg.TAX_SYSTEMS);
    getOrganizationAddress(cfg.CALCULATION_ADDRESS);
    getOrganizationName(cfg.ORGANIZATION_NAME);
    getCalculationPlace(cfg.CALCULATION_PLACE);
    getAutomatNum(cfg.AUTO_PRINTER_NUM);
    getOFDName(cfg.OFD_NAME);
    // The local starts from the configured port, so a failed read logs the port in use, and cfg is
    // written only after a success.
    int port = cfg.OFD_SERVER_PORT;
    if (getOFDPort(port))
        cfg.OFD_SERVER_PORT = port;
    getOFDAddress(cfg.OFD_SERVER_ADDRESS);
    getOFDINN(cfg.OFD_INN);
    getRecSenderEmail(cfg.REC_SENDER_EMAIL);
    getFfdKktVer(cfg.FFD_KKT_VER);
    getFsFfdVer(cfg.FFD_FS_VER);
    getKktVer(cfg.KKT_REG_VERSION);
    getDateTimeOpenShift(cfg.OPEN_SHIFT_DATE);
    getFSValidityDate(cfg.FS_VALIDITY);
    getSignSettingsFromSolum(cfg);
    // The two flags are members set by fs_status_get, not read here, so that call has to come
    // first for the stage to follow the storage's state. STAGE is raised to 2 but not lowered
    // here.
    if (fiscalMode || postFiscalMode)
        cfg.STAGE = 2;
    return true;
}

bool BIOS::RUS::getSignSettingsFromSolum(Config& cfg)
{
    // The masks are built up with |= further down, so they must start from zero, or bits from an
    // earlier fill would remain.
    cfg.KKT_MODE = 0;
    cfg.KKT_SIGNS = 0;
    cfg.ADD_KKT_SIGNS = 0;
    cfg.AGENT_MASK = 0;
    cfg.ENCRYPTION_SIGN = 0;
    cfg.EXCISABLE_SIGN = 0;
    cfg.CLC_SERVICE_SIGN = 0;
    cfg.GAMBLING_SIGN = 0;
    cfg.LOTTERY_SIGN = 0;
    cfg.PAYING_AGENT_SIGN = 0;
    uint16_t signs = 0, printer = 0;
    // A failed read leaves signs at 0. The loop then sets nothing, and the method still returns
    // true.
    getSignAndAgents(signs);
    if (!getPrinterMachine(printer))
        printer = 0;
    // This bit comes from a value of its own, not from the sign word, so it is set outside the
    // loop.
    if (printer != 0)
        cfg.ADD_KKT_SIGNS |= 0x08;
    // Spreads the 16-bit sign word over the fields and masks of cfg. For signs = 0x4102, bits 1, 8
    // and 14 are set: bit 1 gives KKT_MODE = 1 and KKT_SIGNS = 0x02, bit 8 gives AGENT_MASK 0x01,
    // and bit 14 adds 0x40 and PAYING_AGENT_SIGN = 1, so AGENT_MASK ends as 0x41.
    for (int bit = 0; bit < 16; ++bit) {
        if (!(signs & (1u << bit)))
            continue;
        switch (bit) {
        case 0: cfg.ENCRYPTION_SIGN = 1; cfg.KKT_SIGNS |= 0x01; break;
        case 1: cfg.KKT_MODE = 1; cfg.KKT_SIGNS |= 0x02; break;
        case 2: cfg.KKT_SIGNS |= 0x04; break;
        case 3: cfg.CLC_SERVICE_SIGN = 1; cfg.KKT_SIGNS |= 0x08; break;
        case 4: cfg.BSO = 1; cfg.KKT_SIGNS |= 0x10; break;
        case 5: cfg.KKT_SIGNS |= 0x20; break;
        case 6: cfg.EXCISABLE_SIGN = 1; cfg.ADD_KKT_SIGNS |= 0x01; break;
        case 7: cfg.GAMBLING_SIGN = 1; cfg.ADD_KKT_SIGNS |= 0x02; break;
        case 14: cfg.PAYING_AGENT_SIGN = 1; cfg.AGENT_MASK |= 0x40; break;
        // Bit 15 is stored among the additional signs, although its neighbours 8 to 14 go to the
        // agent mask.
        case 15: cfg.LOTTERY_SIGN = 1; cfg.ADD_KKT_SIGNS |= 0x04; break;
        // The shift by bit - 8 cannot be negative, because bits 0 to 7 have cases of their own.
        // Bit 13 gives 0x20, just below the 0x40 of bit 14. Removing one of the low cases would
        // break this.
        default: cfg.AGENT_MASK |= static_cast<uint8_t>(1u << (bit - 8)); break;  // bits 8-13
        }
    }
    return true;
}

// ---- working modes ----

int BIOS::RUS::setPurchaseMode(uint8_t mode)
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        // The write replaces the whole byte. To change one bit, read the value first, as
        // setAutoOpenShift does. The core's raw code is returned, with 0 for success, not a bool.
        rc = libWriteSettingsTable(2, 0, mode);
    }
    logINFO_c(0, CP866_TEXT("Установка параметров чека закончена! Код ответа = %d"), rc);
    return rc;
}

int BIOS::RUS::setPrinterMode(int mode)
{
    logINFO_c(0, "%s", CP866_TEXT("Установка параметров принтера"));
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        // Only the low byte is stored, so higher bits of the int are dropped.
        rc = libWriteSettingsTable(1, 0, static_cast<unsigned char>(mode & 0xFF));
    }
    logINFO_c(0, CP866_TEXT("Установка параметров принтера закончена! Код ответа = %d"), rc);
    return rc;
}

int BIOS::RUS::getPurchaseMode(int& mode)
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = getIntFromSettingsTable(mode, 2, 0, 0);
    }
    logINFO_c(0, CP866_TEXT("%s\t\tПолучение параметров чека закончена! Код ответа = %d"), "getPurchaseMode", rc);
    return rc;
}

int BIOS::RUS::getPrinterMode(int& mode)
{
    logINFO_c(0, "%s", CP866_TEXT("Получение параметров принтера"));
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = getIntFromSettingsTable(mode, 1, 0, 0);
    }
    logINFO_c(0, CP866_TEXT("Получение параметров принтера закончена! Код ответа = %d"), rc);
    return rc;
}

// Switches on bit 0x20 of the receipt mode and keeps the others: 0x03 is written back as 0x23. The
// getter and the setter each take the mutex, so it must not be held here.
int BIOS::RUS::setAutoOpenShift()
{
    int mode = 0;
    int rc = getPurchaseMode(mode);
    // Without this stop, mode would still be 0 and the write would clear the other bits of the
    // stored mode.
    if (rc != 0) {
        logERR_c(0, "%s\t\t%s", "setAutoOpenShift", "Failed!");
        return rc;
    }
    rc = setPurchaseMode(static_cast<uint8_t>(mode | 0x20));
    logINFO_c(0, "%s\t\t%s", "setAutoOpenShift", rc == 0 ? "Success" : "Failed!");
    return rc;
}

int BIOS::RUS::setPrinterExPrint()
{
    int mode = 0;
    int rc = getPrinterMode(mode);
    if (rc != 0)
        return rc;
    // Clears bit 0x80 and keeps the rest, so 0x85 becomes 0x05; setPrinterExNotPrint sets the same
    // bit again.
    return setPrinterMode(mode & ~0x80);
}

int BIOS::RUS::setPrinterExNotPrint()
{
    int mode = 0;
    int rc = getPrinterMode(mode);
    if (rc != 0)
        return rc;
    return setPrinterMode(mode | 0x80);
}

bool BIOS::RUS::getOFDSettings(std::string& address, int& port)
{
    // One lock spans both reads, so no other command under this mutex can change the address or
    // the port between them. The codes are judged with the mutex held, so isCommandComplete must
    // not take it.
    std::lock_guard<std::mutex> g(lockOf(cmdMutex));
    std::string url;
    int p = 0;
    const bool okUrl = isCommandComplete(getStrFromSettingsTable(url, 77, 0, 0), FB_OPERATION_LEVEL_1);
    const bool okPort = isCommandComplete(getIntFromSettingsTable(p, 78, 0, 0), FB_OPERATION_LEVEL_1);
    // Each value is handed over on its own. A false result can therefore still come with one of
    // the two updated.
    if (okUrl)
        address = url;
    if (okPort)
        port = p;
    logINFO_c(0, "getOFDSettings():: \turl OFD = '%s'", address.c_str());
    logINFO_c(0, "getOFDSettings():: \tport OFD = %d", port);
    return okUrl && okPort;
}

bool BIOS::RUS::setOFDSettings(const std::string& address, unsigned port)
{
    // Ports 1 to 65534 pass; 65535 is refused. The argument is unsigned, so a negative number
    // passed by a caller turns into a huge one and is refused as well.
    if (port < 1 || port > 65534) {
        logERR_c(0, CP866_TEXT("setOFDSettings()::Ошибка!  Некорректный порт ОФД =  %d"), static_cast<int>(port));
        return false;
    }
    // size() counts bytes, not characters, so 64 is a limit on the encoded text.
    if (address.empty() || address.size() > 64) {
        logERR_c(0, CP866_TEXT("setOFDSettings()::Ошибка! Некорректный адрес ОФД = '%s'"), address.c_str());
        return false;
    }
    std::lock_guard<std::mutex> g(lockOf(cmdMutex));
    // The address is written first, and the port is tried only if that succeeded. If the port is
    // then refused, the result is false but the new address is already stored.
    if (!isCommandComplete(libWriteSettingsTable(77, 0, address.c_str()), FB_OPERATION_LEVEL_1))
        return false;
    return isCommandComplete(libWriteSettingsTable(78, 0, std::to_string(port).c_str()), FB_OPERATION_LEVEL_1);
}

bool BIOS::RUS::getCalcMask(int& mask)
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = getIntFromSettingsTable(mask, 5, 0, 0);
    }
    logINFO_c(0, "getCalcMask():: \told mask = %d", mask);
    return isCommandComplete(rc, FB_OPERATION_LEVEL_3);
}

bool BIOS::RUS::setCalcMask(int mask)
{
    if (mask > 255 || mask < 0) {
        logERR_c(0, CP866_TEXT("setCalcMask():: ERROR! Кривая маска(0..255) = '%d'"), mask);
        return false;
    }
    // The mask is written as decimal text, so 12 goes out as "12", unlike the modes above, which
    // are passed as a number.
    const std::string text = std::to_string(mask);
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libWriteSettingsTable(5, 0, text.c_str());
    }
    logINFO_c(0, "setCalcMask():: \tnew mask = '%s'", text.c_str());
    return isCommandComplete(rc, FB_OPERATION_LEVEL_3);
}

// A general write of one text cell under the mutex. setENVDRegData calls it twice, so the lock is
// taken for each cell and must not be held around the calls.
bool BIOS::RUS::writeSettingsTableWrapper(uint8_t table, int index, const std::string& text)
{
    int rc;
    {
        std::lock_guard<std::mutex> g(lockOf(cmdMutex));
        rc = libWriteSettingsTable(table, index, text.c_str());
    }
    return isCommandComplete(rc, FB_OPERATION_LEVEL_3);
}

bool BIOS::RUS::setENVDRegData(const std::string& name, const std::string& address)
{
    static const char* const op = "setENVDRegData";
    if (name.empty() || address.empty()) {
        logERR_c(0, CP866_TEXT("%s:: ERROR! Не данных намен орг = '%s', адрес орг = '%s'"), op, name.c_str(),
                 address.c_str());
        return false;
    }
    if (!writeSettingsTableWrapper(30, 0, name)) {
        logERR_c(0, CP866_TEXT("%s:: ERROR! Не удалось изменить данные Наименование организации! "), op);
        return false;
    }
    // Reached only once the name is stored. A failure here returns false with the new name left in
    // place.
    if (!writeSettingsTableWrapper(30, 2, address)) {
        logERR_c(0, CP866_TEXT("%s:: ERROR! Не удалось изменить данные Адрес организации! "), op);
        return false;
    }
    logINFO_c(0, CP866_TEXT("%s():: \tНаименование и адрес организации успешно изменены!"), op);
    return true;
}

bool BIOS::RUS::readPayTypes()
{
    static const char* const op = "readPayTypes";
    logINFO_c(0, CP866_TEXT("%s:: Чтение всех типов платежей..."), op);
    static const int kIndexes[5] = {0, 1, 13, 14, 15};
    // Emptying the list first keeps a repeated call from adding the five entries twice.
    payTypes.clear();
    for (int i = 0; i < 5; ++i) {
        PAY_TYPE t;
        // Index and name are paired by position: the third name in payTypeNames gets index 13, not
        // 2. The two arrays must keep the same order and length. Nothing is requested from the
        // core here.
        t.index = kIndexes[i];
        t.name = payTypeNames[i];
        payTypes.push_back(t);
    }
    logINFO_c(0, CP866_TEXT("%s:: Все платежи успешно считаны"), op);
    return true;
}
