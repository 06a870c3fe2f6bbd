// Registration and re-registration (see fisc.h). Order of a registration,
// chosen for restarts: the records take the new data first, then the
// in-progress bit is saved before the storage's first command; a storage
// failure keeps the kind and reasons for the repetition at start-up, and a
// repetition that finds the storage registered already takes the report's
// number and sign from the storage's registration archive. Main thread only.
#include "fisc.h"

#include "CLogHelper.h"
#include "copy_log.h"
#include "datetime.h"
#include "designs.h"
#include "devices.h"
#include "docfunc.h"
#include "ej.h"
#include "fisn.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "startup.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// ---- Status words and results ----
constexpr uint8_t CMD_REGISTRATION = 0x60;


// ---- Extended errors ----
constexpr uint16_t REGEXT_NO_START = 1;
constexpr uint16_t REGEXT_NOT_FISCAL = 4;
constexpr uint16_t REGEXT_FN_PHASE = 5;
constexpr uint16_t REGEXT_FN_REPLACED = 21;
constexpr uint16_t REGEXT_FNS_SITE = 23;
constexpr uint16_t REGEXT_OFD_NAME = 24;
constexpr uint16_t REGEXT_OFD_INN = 25;
constexpr uint16_t REGEXT_PLACE = 27;
constexpr uint16_t REGEXT_AUTOMAT = 28;
constexpr uint16_t REGEXT_EMAIL = 30;
constexpr uint16_t REGEXT_USER_NAME = 31;
constexpr uint16_t REGEXT_ADDRESS = 32;
constexpr uint16_t REGEXT_CASHIER = 33;
constexpr uint16_t REGEXT_UNSENT = 34;
constexpr uint16_t REGEXT_REG_NUMBER = 37;
constexpr uint16_t REGEXT_DATE = 39;
constexpr uint16_t REGEXT_TAX = 43;
constexpr uint16_t REGEXT_KIND = 59;
constexpr uint16_t REGEXT_INN = 60;
constexpr uint16_t REGEXT_MODES = 61;
constexpr uint16_t REGEXT_CRYPTO_AUTONOMOUS = 62;

// ---- Storage ----
constexpr uint16_t FN_PHASE_MASK = 0x0F;
constexpr uint16_t FN_PHASE_READY = 0x01;
constexpr uint16_t FN_STATUS_FISCAL = 0x02;
constexpr uint8_t FN_DOCUMENT_DATA = 0x07;
constexpr uint8_t FN_CURRENT_REGISTRATION = 255;

constexpr const char* CASH_VERSION = "001";
// Stored as the OFD taxpayer number in autonomous mode, whatever the host sent.
constexpr const char* AUTONOMOUS_OFD_INN = "000000000000";

// ---- Print ----
constexpr uint8_t HEAD_REST = 2;
constexpr uint8_t TITLE_REGISTRATION = 7;
constexpr uint8_t TITLE_REREGISTRATION = 17;
constexpr size_t LINE_LIMIT = 40;

// ---- Record widths ----
constexpr size_t LINE = CONFIG_LINE_WIDTH;          // 44 characters and a NUL
constexpr size_t LINE_CHARS = CONFIG_LINE_WIDTH - 1;
constexpr size_t ADDRESS_CONT_CHARS = 13;           // 57 - 44
constexpr size_t AUTOMAT_FIRST_CHARS = 12;
// Names and addresses are four consecutive lines of the header block: with 45 bytes a line they
// start at offsets 0, 45, 90 and 135 from CONFIG_HEADER_LINES.
constexpr size_t USER_NAME1 = CONFIG_HEADER_LINES;
constexpr size_t USER_NAME2 = CONFIG_HEADER_LINES + LINE;
constexpr size_t ADDRESS1 = CONFIG_HEADER_LINES + 2 * LINE;
constexpr size_t ADDRESS2 = CONFIG_HEADER_LINES + 3 * LINE;
constexpr size_t SENDER_EMAIL_WIDTH = 45;
constexpr uint16_t MIN_YEAR = 2018;
// Largest difference accepted between the command's date and the device clock, in the units of
// CmpDateTime; exactly 480 either way still passes.
constexpr int32_t CLOCK_TOLERANCE = 480;

// The index is the bit number in the agent mask, so the order is fixed.
const char* const AGENT_NAMES[7] = {"БАНК.ПЛ.АГЕНТ", "БАНК.ПЛ.СУБАГЕНТ", "ПЛ.АГЕНТ", "ПЛ.СУБАГЕНТ",
                                    "ПОВЕРЕННЫЙ",    "КОМИССИОНЕР",      "АГЕНТ"};
// Indexed by the bit of the tax system mask. The trailing comma is the separator; printTaxSystems
// cuts off the last one.
const char* const TAX_NAMES[6] = {"ОСН,", "УСН доход,", "УСН доход-расход,", "ЕНВД,", "ЕСХН,", "Патент,"};
const char* const REASON_TEXTS[5] = {"", "ЗАМЕНА ФН", "ЗАМЕНА ОФД", "ИЗМЕНЕНИЕ РЕКВИЗИТОВ",
                                     "ИЗМЕНЕНИЕ НАСТРОЕК ККТ"};

// Records the extended error and returns the result, so that a check can refuse in one statement.
// The extended code is what tells apart refusals that share RESULT_STATE or RESULT_PARAM.
uint8_t refuse(uint16_t ext, uint8_t result = RESULT_STATE)
{
    SetStatusErrorExt(ext);
    return result;
}

// Text of a record field: up to its NUL or its width, whichever comes first.
std::string fieldText(const uint8_t* p, size_t width)
{
    size_t n = 0;
    while (n < width && p[n] != 0)
        ++n;
    return std::string(reinterpret_cast<const char*>(p), n);
}

// Writes at most width - 1 characters and zero-fills the rest of the field.
void putField(uint8_t* p, size_t width, const char* text, size_t maxChars)
{
    // Clearing the whole field first keeps the tail of a longer former value from surviving behind
    // a shorter one.
    std::memset(p, 0, width);
    // A text longer than maxChars is cut. A caller that needs a terminator leaves at least one
    // byte of width beyond maxChars.
    const size_t n = strnlen(text, maxChars < width ? maxChars : width);
    std::memcpy(p, text, n);
}

// Cuts a long text and terminates the result; size must be at least 1, because size - 1 would wrap
// around at zero.
void copyText(char* out, size_t size, const char* text)
{
    const size_t n = strnlen(text, size - 1);
    std::memcpy(out, text, n);
    out[n] = '\0';
}

std::string withoutSpaces(const char* text)
{
    std::string s;
    for (const char* p = text; *p; ++p)
        if (*p != ' ')
            s += *p;
    return s;
}

// The address line as registered: the configuration's 44 characters and
// the continuation in the registration record, each bounded by its width.
std::string addressLine(const uint8_t* cfg, size_t line, const uint8_t* reg, size_t cont, size_t contWidth)
{
    std::string text = fieldText(cfg + line, LINE_CHARS);
    // A first part below 44 characters means the address ended there, so the continuation is
    // ignored. An address of 50 characters is kept as 44 here and 6 in the registration record.
    if (text.size() < LINE_CHARS)
        return text;
    return text + fieldText(reg + cont, contWidth);
}

// Joins the two parts that writeRecords splits, the first 12 characters and the remainder.
// MakeReasons compares the joined text with the new number.
std::string automatNumber(const uint8_t* reg)
{
    std::string text = fieldText(reg + REGIST_AUTOMAT_NUMBER, AUTOMAT_FIRST_CHARS);
    if (text.size() < AUTOMAT_FIRST_CHARS)
        return text;
    return text + fieldText(reg + REGIST_AUTOMAT_NUMBER2, REGIST_AUTOMAT_NUMBER2_WIDTH - 1);
}

// ---- Command fields ----

uint8_t readText(char* out, size_t size, uint16_t minLen, uint16_t maxLen, uint16_t ext)
{
    out[0] = '\0';
    uint8_t r = ReadParam(nullptr, minLen, maxLen);
    if (r)
        return refuse(ext, r);
    copyText(out, size, Param);
    return 0;
}

uint8_t readDigits(char* out, size_t size, uint16_t minLen, uint16_t maxLen, uint16_t ext)
{
    uint8_t r = readText(out, size, minLen, maxLen, ext);
    if (r)
        return r;
    return IsDigitString(out) ? 0 : refuse(ext, RESULT_PARAM);
}

uint8_t readNumber(uint32_t* value, uint32_t low, uint32_t high, uint16_t ext)
{
    uint8_t r = ReadParamLong(value, 1);
    if (r)
        return refuse(ext, r);
    return *value < low || *value > high ? refuse(ext, RESULT_PARAM) : 0;
}

// Reads the command's fields in the order they arrive; each read takes the next one, so a field
// can't be moved or dropped without shifting those behind it. Mostly the form is checked here;
// rules that depend on the modes or on the storage follow in FnRegistration.
uint8_t readFields(FiscRegData& d, uint8_t* date)
{
    uint32_t v = 0;
    uint8_t r;
    if ((r = readNumber(&v, 0, 1, REGEXT_KIND)) != 0)
        return r;
    d.newStorage = static_cast<uint8_t>(v);
    if ((r = readDigits(d.regNumber, sizeof d.regNumber, 1, 16, REGEXT_REG_NUMBER)) != 0)
        return r;
    if ((r = readDigits(d.inn, sizeof d.inn, 1, 12, REGEXT_INN)) != 0)
        return r;
    if ((r = readNumber(&v, 1, 63, REGEXT_TAX)) != 0)
        return r;
    d.taxSystems = static_cast<uint8_t>(v);
    if ((r = readNumber(&v, 0, 0xFFFF, REGEXT_MODES)) != 0)
        return r;
    // One 16-bit number carries both mode bytes: 0x0105 becomes modes 0x05 and extraModes 0x01.
    d.modes = static_cast<uint8_t>(v);
    d.extraModes = static_cast<uint8_t>(v >> 8);
    if ((r = ReadParamOperINN(d.cashierInn, d.cashier)) != 0)
        return refuse(REGEXT_CASHIER, r);
    uint16_t len = 0;
    if ((r = ReadParam(&len, 6, 6)) != 0)
        return refuse(REGEXT_DATE, r);
    // The date fills day, month and a two-byte year, which is why the time goes to offset 4.
    if (atoDate(Param, date) != 0)
        return refuse(REGEXT_DATE, RESULT_PARAM);
    if ((r = ReadParam(&len, 6, 6)) != 0)
        return refuse(REGEXT_DATE, r);
    if (atoTime(Param, date + 4) != 0)
        return refuse(REGEXT_DATE, RESULT_PARAM);
    // The chain stops at the first field that fails and leaves its result in r. The 57 characters
    // of an address are 44 for the configuration line plus 13 for the continuation.
    if ((r = readText(d.userName1, sizeof d.userName1, 1, 44, REGEXT_USER_NAME)) != 0 ||
        (r = readText(d.userName2, sizeof d.userName2, 0, 44, REGEXT_USER_NAME)) != 0 ||
        (r = readText(d.address1, sizeof d.address1, 0, 57, REGEXT_ADDRESS)) != 0 ||
        (r = readText(d.address2, sizeof d.address2, 0, 57, REGEXT_ADDRESS)) != 0 ||
        (r = readText(d.place, sizeof d.place, 0, 255, REGEXT_PLACE)) != 0 ||
        (r = readText(d.automatNumber, sizeof d.automatNumber, 0, 20, REGEXT_AUTOMAT)) != 0 ||
        (r = readText(d.ofdName, sizeof d.ofdName, 0, 64, REGEXT_OFD_NAME)) != 0 ||
        (r = readText(d.ofdInn, sizeof d.ofdInn, 0, 12, REGEXT_OFD_INN)) != 0 ||
        (r = readText(d.email, sizeof d.email, 0, 44, REGEXT_EMAIL)) != 0)
        return r;
    if (CheckEmail(d.email) != 0)
        return refuse(REGEXT_EMAIL, RESULT_PARAM);
    if ((r = readText(d.fnsSite, sizeof d.fnsSite, 1, 64, REGEXT_FNS_SITE)) != 0)
        return r;
    if ((r = readNumber(&v, 0, 1, REGEXT_MODES)) != 0)
        return r;
    d.printerInAutomat = static_cast<uint8_t>(v);
    // The format version field is read but the storage decides the version.
    return ReadParamLong(&v, 0);
}

// A 10-character taxpayer number is kept as 12, padded with spaces.
void padInn(char* inn)
{
    // Copies two spaces and the literal's NUL, three bytes, so the buffer needs room for 13. Other
    // lengths stay as they are.
    if (std::strlen(inn) == 10)
        std::memcpy(inn + 10, "  ", 3);
}

// ---- Writing the records ----

void writeRecords(const FiscRegData& d, bool withNumber, const uint8_t* now)
{
    // Without withNumber the registration number and taxpayer number already in the record stay in
    // force, and the ones in the command are ignored.
    if (withNumber) {
        putField(Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH + 1, d.regNumber, REGIST_REG_NUMBER_WIDTH);
        putField(Reg + REGIST_INN, REGIST_INN_WIDTH + 1, d.inn, REGIST_INN_WIDTH);
    }
    // The caller's clock reading goes into the record, not the date given in the command, which
    // serves for checks alone.
    std::memcpy(Reg + REGIST_DATE, now, DATE_RECORD_SIZE);
    Reg[REGIST_WORK_MODE] = d.modes;
    Reg[REGIST_EXTRA_MODES] = d.extraModes;
    Reg[REGIST_FFD_VERSION] = d.ffdVersion;
    Reg[REGIST_TAX_SYSTEMS] = d.taxSystems;
    putField(Reg + REGIST_AUTOMAT_NUMBER, REGIST_AUTOMAT_NUMBER_WIDTH, d.automatNumber, AUTOMAT_FIRST_CHARS);
    const size_t automatLen = std::strlen(d.automatNumber);
    // The remainder beyond 12 characters goes to the second field. For a shorter number an empty
    // text is passed, which clears what a former number left there.
    putField(Reg + REGIST_AUTOMAT_NUMBER2, REGIST_AUTOMAT_NUMBER2_WIDTH,
             automatLen > AUTOMAT_FIRST_CHARS ? d.automatNumber + AUTOMAT_FIRST_CHARS : "",
             REGIST_AUTOMAT_NUMBER2_WIDTH - 1);
    GetATMNo20();
    Reg[REGIST_PRINTER_IN_AUTOMAT] = d.printerInAutomat;
    putField(Reg + REGIST_CASHIER_NAME, REGIST_CASHIER_NAME_WIDTH, d.cashier, REGIST_CASHIER_NAME_WIDTH - 1);
    putField(Reg + REGIST_CASHIER_INN, REGIST_CASHIER_INN_WIDTH, d.cashierInn, REGIST_CASHIER_INN_WIDTH - 1);
    putField(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH, d.ofdInn, REGIST_OFD_INN_WIDTH - 1);

    putField(config + CONFIG_OFD_NAME, CONFIG_OFD_NAME_WIDTH, d.ofdName, CONFIG_OFD_NAME_WIDTH - 1);
    putField(config + CONFIG_SENDER_EMAIL, SENDER_EMAIL_WIDTH, d.email, SENDER_EMAIL_WIDTH - 1);
    putField(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH, d.fnsSite, CONFIG_TAX_SITE_WIDTH - 1);
    putField(config + USER_NAME1, LINE, d.userName1, LINE_CHARS);
    putField(config + USER_NAME2, LINE, d.userName2, LINE_CHARS);
    // The continuations fill their whole width with no terminator.
    const char* addresses[2] = {d.address1, d.address2};
    const size_t lines[2] = {ADDRESS1, ADDRESS2};
    const size_t conts[2] = {REGIST_ADDRESS1_CONT, REGIST_ADDRESS2_CONT};
    const size_t contWidths[2] = {REGIST_ADDRESS1_CONT_WIDTH, REGIST_ADDRESS2_CONT_WIDTH};
    for (int i = 0; i < 2; ++i) {
        putField(config + lines[i], LINE, addresses[i], LINE_CHARS);
        const size_t n = std::strlen(addresses[i]);
        // Cleared even when the new address fits its line: with exactly 44 characters addressLine
        // still appends the continuation, and an old tail would be taken for part of the address.
        std::memset(Reg + conts[i], 0, contWidths[i]);
        if (n > LINE_CHARS)
            std::memcpy(Reg + conts[i], addresses[i] + LINE_CHARS, std::min(n - LINE_CHARS, ADDRESS_CONT_CHARS));
    }
    putField(config + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH, d.place,
             CONFIG_SETTLEMENT_PLACE_WIDTH - 1);
}

// Refreshes RegNo and Inn from the record, so it has to follow writeRecords. The padding is taken
// out again: a 10-digit number stored as 12 characters becomes 10.
void copyWorkingNumbers()
{
    copyText(RegNo, sizeof RegNo, fieldText(Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH).c_str());
    copyText(Inn, sizeof Inn, withoutSpaces(fieldText(Reg + REGIST_INN, REGIST_INN_WIDTH).c_str()).c_str());
}

// ---- Storage registration ----

uint32_t storageSendData(uint8_t ffd, uint8_t kind, uint8_t reasons)
{
    // The data is built from Reg and config rather than from the command, so a repetition at
    // start-up can send it without the command's fields.
    FN_ClearDataBuf();
    FN_SetCommBuf(FN_DOCUMENT_DATA);
    uint32_t r = 0;
    // Keeps the first error. The later calls still run, since their arguments are evaluated
    // anyway, but the buffer is not sent once one of them has failed.
    auto add = [&r](uint32_t result) {
        if (!r)
            r = result;
    };
    add(FN_AddNameAddress(1));
    add(FN_AddNameAddress(0));
    add(FN_AddPaymentPlace());
    const uint8_t modes = Reg[REGIST_WORK_MODE];
    if (!(modes & REG_MODE_AUTOMATIC)) {
        std::string cashier = fieldText(Reg + REGIST_CASHIER_NAME, REGIST_CASHIER_NAME_WIDTH);
        add(FN_AddStringTLVBuf(FN_TAG_CASHIER, 64, cashier.c_str()));
        std::string inn = fieldText(Reg + REGIST_CASHIER_INN, REGIST_CASHIER_INN_WIDTH);
        if (!inn.empty())
            add(FN_AddStringTLVBuf(FN_TAG_CASHIER_INN, 12, inn.c_str()));
    }
    std::string ofdName = fieldText(config + CONFIG_OFD_NAME, CONFIG_OFD_NAME_WIDTH);
    if (!ofdName.empty())
        add(FN_AddStringTLVBuf(FN_TAG_OFD_NAME, 64, ofdName.c_str()));
    if (!(modes & REG_MODE_AUTONOMOUS)) {
        std::string site = fieldText(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH);
        if (!site.empty())
            add(FN_AddStringTLVBuf(FN_TAG_FNS_SITE, 64, site.c_str()));
        std::string email = fieldText(config + CONFIG_SENDER_EMAIL, SENDER_EMAIL_WIDTH);
        if (!email.empty())
            add(FN_AddStringTLVBuf(FN_TAG_SENDER_EMAIL, 64, email.c_str()));
    }
    std::string serial = withoutSpaces(fieldText(Reg + REGIST_SERIAL, REGIST_SERIAL_WIDTH).c_str());
    add(FN_AddStringTLVBuf(FN_TAG_KKT_SERIAL, 20, serial.c_str()));
    add(FN_AddStringTLVBuf(FN_TAG_KKT_VERSION, 8, CASH_VERSION));
    add(FN_AddFFDVersion());
    add(FN_AddFFDVersionTotal());
    if ((modes & REG_MODE_AUTOMATIC) && ATMNo20[0])
        add(FN_AddStringTLVBuf(FN_TAG_AUTOMAT_NUMBER, 20, ATMNo20));
    if (ffd == 1 || ffd == 2) {
        std::string ofdInn = fieldText(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH);
        if (!ofdInn.empty())
            add(FN_AddStringTLVBuf(FN_TAG_OFD_INN, 12, ofdInn.c_str()));
        add(FN_AddTLVByte(FN_TAG_PRINTER_IN_AUTOMAT, Reg[REGIST_PRINTER_IN_AUTOMAT]));
        add(FN_AddTLVByte(FN_TAG_EXCISE_MODE, (modes & REG_MODE_EXCISE) ? 1 : 0));
        add(FN_AddTLVByte(FN_TAG_GAMBLING_MODE, (modes & REG_MODE_GAMBLING) ? 1 : 0));
        add(FN_AddTLVByte(FN_TAG_LOTTERY_MODE, (Reg[REGIST_EXTRA_MODES] & REG_EXTRA_LOTTERIES) ? 1 : 0));
        if (kind == FISC_KIND_NEW_STORAGE || kind == FISC_KIND_REREGISTER) {
            // The first of bits 2..4 goes with the report itself.
            bool first = true;
            // Example: reasons 0x18 has bits 3 and 4; bit 3 is passed over and one tag with the
            // value 4 is added. Bit 1, the new storage, is outside this loop.
            for (uint8_t bit = 2; bit <= 4; ++bit) {
                if (!(reasons & (1u << bit)))
                    continue;
                if (first)
                    first = false;
                else
                    add(FN_AddTLVByte(FN_TAG_REREGISTRATION_REASON, bit));
            }
        }
    }
    add(FN_AddTLVByte(FN_TAG_AGENT_SIGN, Reg[REGIST_EXTRA_MODES] & REG_EXTRA_AGENTS));
    if (r)
        return r;
    return FN_SendDataBuf();
}

uint32_t storageRegister(uint8_t ffd, uint8_t kind, uint8_t reasons, uint32_t reasonsWord, const uint8_t* now,
                         uint32_t* fd, uint32_t* fpd)
{
    // The document goes through start, data and end in this order. An error in the first two
    // returns without a break; FiscalizationFN cancels a document it finds open when it next runs.
    uint32_t r = FN_StartFisc(ffd, kind);
    if (!r)
        r = storageSendData(ffd, kind, reasons);
    if (r)
        return r;
    const uint8_t modes = Reg[REGIST_WORK_MODE];
    // Collects settings from three record bytes into one byte with its own bit order: excise goods
    // plus a printer in the automat give 0x01 | 0x08 = 0x09.
    uint8_t extra = 0;
    if (modes & REG_MODE_EXCISE)
        extra |= 0x01;
    if (modes & REG_MODE_GAMBLING)
        extra |= 0x02;
    if (Reg[REGIST_EXTRA_MODES] & REG_EXTRA_LOTTERIES)
        extra |= 0x04;
    if (Reg[REGIST_PRINTER_IN_AUTOMAT])
        extra |= 0x08;
    std::string inn = fieldText(Reg + REGIST_INN, REGIST_INN_WIDTH);
    std::string number = fieldText(Reg + REGIST_REG_NUMBER, REGIST_REG_NUMBER_WIDTH);
    std::string ofdInn = fieldText(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH);
    r = FN_EndFisc(ffd, now, inn.c_str(), number.c_str(), Reg[REGIST_TAX_SYSTEMS], modes, extra, reasons,
                   ffd == 3 ? reasonsWord : 0, ofdInn.c_str(), fd, fpd);
    // Cancels a document left open by the failed end. The result of the break is dropped, so the
    // caller gets the original error.
    if (r) {
        uint8_t doc = 0;
        if (FN_GetStatus(&doc, nullptr, nullptr) == 0 && doc != 0)
            FN_Break();
    }
    return r;
}

// ---- Report ----

const char* ffdText(uint8_t version)
{
    switch (version) {
    case 1: return "1.0";
    case 3: return "1.1";
    default: return "1.05";
    }
}

uint8_t printKeysResource()
{
    uint8_t now[DATE_RECORD_SIZE];
    DateTime_Get(now);
    uint16_t keys = 0;
    uint32_t r = FN_GetKeysResource(now, &keys);
    if (r)
        return static_cast<uint8_t>(r);
    return CPrintF("РЕСУРС КЛЮЧЕЙ %d\r\n", int(keys));
}

// Prints the set bits as numbers counted from 1, separated by commas: 0x0A, bits 1 and 3, prints
// "2, 4".
uint8_t printReasonNumbers(uint32_t word)
{
    uint8_t r = CPrintF("ИЗМ.СВЕД.О ККТ");
    if (!r)
        r = LineFeed();
    std::string line;
    uint32_t rest = word;
    for (int bit = 0; bit < 32 && !r; ++bit) {
        if (!(word & (1u << bit)))
            continue;
        rest &= ~(1u << bit);
        std::string item = std::to_string(bit + 1) + (rest ? ", " : "");
        // The separator counts towards the width. With all 32 bits set the first line ends after
        // 12 at 39 characters, because "13, " would make it 43.
        if (!line.empty() && line.size() + item.size() > LINE_LIMIT) {
            r = CPrint(line.c_str());
            if (!r)
                r = LineFeed();
            line.clear();
        }
        line += item;
    }
    if (!r && !line.empty())
        r = CPrint(line.c_str());
    return r ? r : LineFeed();
}

uint8_t printModes()
{
    // The modes come from the record, so the same code serves a registration repeated at start-up.
    // The first failed print suppresses the rest.
    const uint8_t modes = Reg[REGIST_WORK_MODE];
    uint8_t r = 0;
    if (!r && (modes & REG_MODE_CRYPTO))
        r = CPrintF("ШФД\r\n");
    if (!r && (modes & REG_MODE_AUTONOMOUS))
        r = CPrintF("АВТОНОМН.РЕЖИМ\r\n");
    if (!r && (modes & REG_MODE_AUTOMATIC)) {
        r = CPrintF("АВТОМАТ.РЕЖИМ\r\n");
        if (!r && ATMNo20[0])
            r = CPrintF("АВТОМАТ %10s\r\n", ATMNo20);
    }
    if (!r && Reg[REGIST_PRINTER_IN_AUTOMAT])
        r = CPrintF("ПРИНТЕР В АВТОМАТЕ\r\n");
    // Same condition as in storageSendData: in autonomous mode neither the site nor the sender
    // address is sent or printed.
    if (!r && !(modes & REG_MODE_AUTONOMOUS)) {
        std::string site = fieldText(config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH);
        std::string email = fieldText(config + CONFIG_SENDER_EMAIL, SENDER_EMAIL_WIDTH);
        if (!site.empty())
            r = CPrintF("САЙТ ФНС %s\r\n", site.c_str());
        if (!r && !email.empty())
            r = CPrintF("ЭЛ. АДР. ОТПРАВИТЕЛЯ %s\r\n", email.c_str());
    }
    if (!r && (modes & REG_MODE_SERVICES))
        r = CPrintF("ККТ ДЛЯ УСЛУГ\r\n");
    if (!r && (modes & REG_MODE_BSO))
        r = CPrintF("АС БСО\r\n");
    if (!r && (modes & REG_MODE_INTERNET)) {
        r = CPrintF("ККТ ДЛЯ ИНТЕРНЕТ");
        if (!r)
            r = LineFeed();
    }
    if (!r && (modes & REG_MODE_EXCISE))
        r = CPrintF("ПОДАКЦИЗНЫЕ ТОВАРЫ\r\n");
    if (!r && (modes & REG_MODE_GAMBLING))
        r = CPrintF("ПРОВЕДЕНИЕ АЗАРТНОЙ ИГРЫ\r\n");
    if (!r && (Reg[REGIST_EXTRA_MODES] & REG_EXTRA_LOTTERIES))
        r = CPrintF("ПРОВЕДЕНИЕ ЛОТЕРЕИ\r\n");
    return r;
}

uint8_t printTaxSystems()
{
    // Example: mask 0x05 collects the first and third names and prints "СНО ОСН,УСН доход-расход"
    // once the last comma is removed. With no bit set there is no comma to remove, hence the test
    // before pop_back.
    std::string names;
    for (int i = 0; i < 6; ++i)
        if (Reg[REGIST_TAX_SYSTEMS] & (1u << i))
            names += ToCp866(TAX_NAMES[i]);
    if (!names.empty())
        names.pop_back();
    return CPrintF("СНО %s\r\n", names.c_str());
}

}  // namespace

// ---------------------------------------------------------------------------

void MakeReasons(uint8_t* reasons, uint32_t* reasonsWord, const FiscRegData& d, const uint8_t* reg,
                 const uint8_t* cfg)
{
    // Compares the command with the records still in force, so it must run before writeRecords
    // replaces them. FnRegistration has by then padded the OFD number or replaced it by zeros, the
    // same form in which the record keeps it.
    const bool ofd = std::string(d.ofdInn) != fieldText(reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH);
    const bool userName = std::string(d.userName1) != fieldText(cfg + USER_NAME1, LINE) ||
                          std::string(d.userName2) != fieldText(cfg + USER_NAME2, LINE);
    const bool address =
        std::string(d.address1) !=
            addressLine(cfg, ADDRESS1, reg, REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH) ||
        std::string(d.address2) != addressLine(cfg, ADDRESS2, reg, REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH);
    const bool place = std::string(d.place) != fieldText(cfg + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH);
    const uint8_t oldModes = reg[REGIST_WORK_MODE];
    const uint8_t oldExtra = reg[REGIST_EXTRA_MODES];
    const bool modes = d.modes != oldModes || d.extraModes != oldExtra;

    // Reasons byte: bit 1 new storage, bit 2 OFD, bit 3 user, address or place, bit 4 settings. A
    // changed address together with changed modes gives 0x18; a changed OFD alone gives 0x04.
    uint8_t b = 0;
    if (d.newStorage)
        b |= 0x02;
    if (ofd)
        b |= 0x04;
    if (address || place || userName) {
        b |= 0x08;
        if (modes)
            b |= 0x10;
    } else if (modes || b == 0) {
        // Also the fallback when nothing above was found, for example when just the tax systems
        // differ, so the byte is never zero.
        b |= 0x10;
    }
    *reasons = b;

    uint32_t w = 0;
    auto set = [&w](bool on, int bit) {
        if (on)
            w |= 1u << bit;
    };
    auto switched = [&](uint8_t oldByte, uint8_t newByte, uint8_t mask, int offBit, int onBit) {
        set((oldByte & mask) && !(newByte & mask), offBit);
        set(!(oldByte & mask) && (newByte & mask), onBit);
    };
    set(d.newStorage != 0, 0);
    set(ofd, 1);
    set(userName, 2);
    set(address || place, 3);
    // Switching autonomous mode off sets bit 4, switching it on sets bit 5; an unchanged mode sets
    // neither.
    switched(oldModes, d.modes, REG_MODE_AUTONOMOUS, 4, 5);
    set(reg[REGIST_STARTED] != 1, 6);
    set(d.taxSystems != reg[REGIST_TAX_SYSTEMS], 7);
    set(std::string(d.automatNumber) != automatNumber(reg), 8);
    switched(oldModes, d.modes, REG_MODE_AUTOMATIC, 9, 10);
    switched(oldModes, d.modes, REG_MODE_BSO, 12, 11);
    switched(oldModes, d.modes, REG_MODE_INTERNET, 13, 14);
    // Going from some agents to none sets bit 15 and from none to some bit 16; a change between
    // two non-empty sets, such as 0x01 to 0x03, sets the general bit 31.
    const uint8_t oldAgents = oldExtra & 0x0F, newAgents = d.extraModes & 0x0F;
    if (oldAgents && !newAgents)
        set(true, 15);
    else if (!oldAgents && newAgents)
        set(true, 16);
    else
        set(oldAgents != newAgents, 31);
    set((oldExtra & 0x70) != (d.extraModes & 0x70), 31);
    switched(oldModes, d.modes, REG_MODE_GAMBLING, 17, 18);
    switched(oldExtra, d.extraModes, REG_EXTRA_LOTTERIES, 19, 20);
    set(d.ffdVersion != reg[REGIST_FFD_VERSION], 21);
    // Keeps the word from being zero, which FnGetFiscalizationFN takes to mean that there is no
    // word to print.
    if (w == 0)
        w = 1u << 31;
    *reasonsWord = w;
}

// Prints the names of the set bits joined by commas and wrapped by the line limit, and nothing for
// 0. Mask 0x05 gives "БАНК.ПЛ.АГЕНТ, ПЛ.АГЕНТ", 23 characters.
uint8_t PrintAgents(uint8_t kinds)
{
    std::string line;
    uint8_t r = 0;
    bool any = false;
    for (int bit = 0; bit < 7 && !r; ++bit) {
        if (!(kinds & (1u << bit)))
            continue;
        const std::string name = ToCp866(AGENT_NAMES[bit]);
        if (any && line.size() + 2 + name.size() > LINE_LIMIT) {
            line += ",";
            r = CPrint(line.c_str());
            if (!r)
                r = LineFeed();
            line = name;
        } else {
            line += (any ? ", " : "") + name;
        }
        any = true;
    }
    if (!r && any) {
        r = CPrint(line.c_str());
        if (!r)
            r = LineFeed();
    }
    return r;
}

// Prints the registration report from Reg and config, so the storage's document number and sign
// must be stored there beforehand. The refusals and the printer test come before Status is
// changed. Once printing starts, the first error skips the remaining lines and is returned.
uint8_t FnGetFiscalizationFN(uint8_t kind, uint8_t reasons, uint32_t reasonsWord)
{
    if (FatalStatus & FATAL_FN)
        return refuse(REGEXT_FN_REPLACED);
    if (Status & STATUS_FN_NOT_FISCAL)
        return refuse(REGEXT_NOT_FISCAL);
    if (Status & STATUS_NO_START)
        return refuse(REGEXT_NO_START);
    uint8_t r = TestPrinter();
    if (r)
        return r;
    Status &= static_cast<uint16_t>(~(STATUS_NOT_FISCAL | STATUS_ARCHIVE_CLOSED));
    r = PrintCut(0);
    if (!r)
        r = PrintHead(HEAD_REST);
    if (!r)
        OpenLog(COPY_LOG_REGISTRATION);
    std::string cashier = fieldText(Reg + REGIST_CASHIER_NAME, REGIST_CASHIER_NAME_WIDTH);
    if (!r)
        r = PrintPostHead(kind == FISC_KIND_FIRST ? TITLE_REGISTRATION : TITLE_REREGISTRATION, cashier.c_str(), 0);
    if (!r)
        r = PrintProperties();
    // The word takes precedence over the byte. A first registration without a word prints no
    // reasons, since its kind fails the second test.
    if (!r && reasonsWord) {
        r = printReasonNumbers(reasonsWord);
    } else if (!r && (kind == FISC_KIND_NEW_STORAGE || kind == FISC_KIND_REREGISTER)) {
        for (int bit = 1; bit <= 4 && !r; ++bit)
            if (reasons & (1u << bit))
                r = CPrintF("ИЗМ.СВЕД.О ККТ %s\r\n", ToCp866(REASON_TEXTS[bit]).c_str());
    }
    if (!r)
        r = printModes();
    if (!r)
        r = PrintAgents(Reg[REGIST_EXTRA_MODES] & REG_EXTRA_AGENTS);
    if (!r)
        r = printTaxSystems();
    if (!r)
        r = PrintPaymentPlace();
    if (!r)
        r = CPrintF("ИНН ОФД %12s\r\n", fieldText(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH).c_str());
    std::string ofdName = fieldText(config + CONFIG_OFD_NAME, CONFIG_OFD_NAME_WIDTH);
    if (!r && !ofdName.empty())
        r = CPrintF("ОФД %s\r\n", ofdName.c_str());
    const uint8_t ffd = Reg[REGIST_FFD_VERSION];
    if (!r && ffd == 1) {
        r = CPrintF("ВЕР.ККТ %s\r\n", CASH_VERSION);
    } else if (!r) {
        uint8_t inUse = 0, supported = 0;
        uint32_t fr = FN_GetFFD(&inUse, &supported);
        // This return bypasses the common CloseLog below, so the capture is closed here.
        if (fr) {
            CloseLog(COPY_LOG_REGISTRATION);
            return static_cast<uint8_t>(fr);
        }
        // The storage's whole-life totals of a version 3 re-registration are
        // printed by the storage counter reports, which this build lacks.
        r = CPrintF("ВЕР.ККТ %s  ФФД ККТ %s  ФФД ФН %s\r\n", CASH_VERSION, ffdText(2), ffdText(inUse));
        if (!r && ffd == 3)
            r = printKeysResource();
    }
    const uint8_t* date = Reg + REGIST_DATE;
    if (!r)
        r = CPrintF("%02d.%02d.%02d %02d:%02d\r\n", date[0], date[1], GetLE16(date + 2) % 100, date[4], date[5]);
    if (!r)
        r = CPrintF("ФД %lu  ФП %010lu\r\n", static_cast<unsigned long>(GetLE32(Reg + REGIST_FD_NUMBER)),
                    static_cast<unsigned long>(GetLE32(Reg + REGIST_FISCAL_SIGN)));
    // The capture ends with the report whichever way it ends.
    CloseLog(COPY_LOG_REGISTRATION);
    if (!r)
        r = PrintCut(0);
    // Counted only after the whole report has been printed and cut. The change is in memory;
    // FiscalizationFN saves it with UpdateNVR.
    if (!r)
        PutLE32(nvr + NVR_DOC_NUMBER, GetLE32(nvr + NVR_DOC_NUMBER) + 1);
    return r;
}

// Carries out the storage part of a registration from the records and then prints the report. The
// command and the repetition at start-up share it, so everything but the kind and the reasons has
// to be in Reg and config before the call.
uint8_t FiscalizationFN(uint8_t kind, uint8_t reasons, uint32_t reasonsWord)
{
    const uint8_t ffd = GetFfdVersion();
    nvr[NVR_RECOVERY_FLAGS] |= NVR_RECOVERY_FISCALIZING_BIT;
    UpdateNVR();
    uint8_t now[DATE_RECORD_SIZE];
    DateTime_Get(now);

    uint32_t fd = 0, fpd = 0;
    uint8_t doc = 0;
    uint32_t r = FN_GetStatus(&doc, nullptr, nullptr);
    // A document left open by an earlier attempt is cancelled first, so that the registration
    // starts with none open.
    if (!r && doc != 0)
        r = FN_Break();
    if (!r) {
        // Re-registration is excluded because its storage is fiscal beforehand, so the status bit
        // can't show that an earlier attempt has completed.
        if (kind != FISC_KIND_REREGISTER && (FN_Status & FN_STATUS_FISCAL)) {
            // Registered by an interrupted attempt: its report is the current one.
            CLOG(LOG_INFO, "storage registered already; taking the report from its archive");
            r = FN_GetFiscInfoArc(FN_CURRENT_REGISTRATION, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  &fd, &fpd);
        } else {
            r = storageRegister(ffd, kind, reasons, reasonsWord, now, &fd, &fpd);
        }
    }
    if (r) {
        CLOG(LOG_ERROR, "registration kind %u failed: %u", unsigned(kind), unsigned(r));
        // The two number fields are borrowed to carry kind and reasons to Fisc_RepeatPending. The
        // recovery bit stays set on this path, and the reasons word is not kept.
        PutLE32(Reg + REGIST_FD_NUMBER, kind);
        PutLE32(Reg + REGIST_FISCAL_SIGN, reasons);
        UpdateRegist();
        return static_cast<uint8_t>(r);
    }

    PutLE32(Reg + REGIST_FD_NUMBER, fd);
    PutLE32(Reg + REGIST_FISCAL_SIGN, fpd);
    putField(Reg + REGIST_FN_NUMBER, REGIST_FN_NUMBER_WIDTH, FN_No, REGIST_FN_NUMBER_WIDTH - 1);
    UpdateRegist();
    PutLE32(lastDocNvr + LASTDOC_DOC_NUMBER2, fd);
    PutLE32(lastDocNvr + LASTDOC_FD_NUMBER, fd);
    UpdateLastDocNVR();
    Status &= static_cast<uint16_t>(~(STATUS_NOT_FISCAL | STATUS_FN_NOT_FISCAL));
    std::memcpy(nvr + NVR_LAST_OP_DATE, now, DATE_RECORD_SIZE);
    nvr[NVR_RECOVERY_FLAGS] &= static_cast<uint8_t>(~NVR_RECOVERY_FISCALIZING_BIT);
    // From here on the storage is registered and a print failure doesn't undo it: the numbers stay
    // saved, STATUS_NOT_FISCAL is set again and the print error is returned.
    uint8_t pr = FnGetFiscalizationFN(kind, reasons, reasonsWord);
    if (pr)
        Status |= STATUS_NOT_FISCAL;
    else
        FNSubstitutionDetected = 0;
    // Saves the last operation date, the cleared recovery bit and the document number advanced by
    // the report in one go.
    UpdateNVR();
    UpdateLastZReport();
    GetATMNo20();
    return pr;
}

// Handles the registration command: reads the fields, checks them against modes, clock and
// storage, then writes the records and registers. Its own writes to Reg and config begin after the
// checks and the printer test, so a command refused there leaves the old registration data in
// force.
uint8_t FnRegistration()
{
    uint8_t now[DATE_RECORD_SIZE];
    DateTime_Get(now);
    if (GetLE16(now + 2) < MIN_YEAR)
        return RESULT_DATE_BEFORE_LAST;

    FiscRegData d;
    uint8_t date[DATE_RECORD_SIZE] = {};
    uint8_t r = readFields(d, date);
    if (r)
        return r;

    // Sampled once and used again for the kind and the counter reset below, so the record changes
    // in between can't alter the decision.
    const bool nonFiscal = NonFiscalMode();
    if (uint8_t refused = CommandChecks(CMD_REGISTRATION))
        return refused;
    if (!d.newStorage && nonFiscal)
        return refuse(REGEXT_NOT_FISCAL);

    uint32_t fr = FN_GetStatus(nullptr, nullptr, nullptr);
    if (fr)
        return static_cast<uint8_t>(fr);
    if (d.newStorage && (FN_Status & FN_PHASE_MASK) > FN_PHASE_READY)
        return refuse(REGEXT_FN_PHASE);

    // The number is checked and written for a first registration or while the status says the
    // storage isn't fiscal; otherwise the recorded one stays.
    const bool withNumber = nonFiscal || (Status & STATUS_FN_NOT_FISCAL);
    if (withNumber) {
        if (std::strlen(d.regNumber) != REGIST_REG_NUMBER_WIDTH)
            return refuse(REGEXT_REG_NUMBER, RESULT_PARAM);
        const size_t innLen = std::strlen(d.inn);
        if (innLen != 10 && innLen != 12)
            return refuse(REGEXT_INN, RESULT_PARAM);
        // The check digits are computed over the number as issued, so a
        // 10-digit taxpayer number goes in unpadded ("0"s in front), and a
        // serial shorter than its field without the field's spaces.
        std::string serial = withoutSpaces(fieldText(Reg + REGIST_SERIAL, REGIST_SERIAL_WIDTH).c_str());
        if (CheckRegNum(d.regNumber, d.inn, serial.c_str()) != 0)
            return RESULT_PARAM;
        // Padded only now, since the check above needs the bare number and the record the
        // 12-character form.
        padInn(d.inn);
    }

    const bool automatic = (d.modes & REG_MODE_AUTOMATIC) != 0;
    if (!automatic && !d.cashier[0])
        return refuse(REGEXT_CASHIER, RESULT_PARAM);
    if (CmpDate(date, nvr + NVR_LAST_OP_DATE) < 0)
        return RESULT_DATE_BEFORE_LAST;
    const int32_t drift = CmpDateTime(date, now);
    if (drift > CLOCK_TOLERANCE || drift < -CLOCK_TOLERANCE)
        return RESULT_CLOCK_DRIFT;
    if (!d.userName1[0] && !d.userName2[0])
        return refuse(REGEXT_USER_NAME, RESULT_PARAM);
    if (!automatic && d.cashierInn[0] && std::strlen(d.cashierInn) != 12)
        return refuse(REGEXT_CASHIER, RESULT_PARAM);

    if (!(d.modes & REG_MODE_AUTONOMOUS)) {
        const size_t n = std::strlen(d.ofdInn);
        // readFields limited just the length, because in autonomous mode this field is replaced;
        // the exact length and the digits are therefore tested here.
        if ((n != 10 && n != 12) || !IsDigitString(d.ofdInn))
            return refuse(REGEXT_OFD_INN, RESULT_PARAM);
        padInn(d.ofdInn);
        if (!d.ofdName[0])
            return refuse(REGEXT_OFD_NAME, RESULT_PARAM);
        if (!d.fnsSite[0])
            return refuse(REGEXT_FNS_SITE, RESULT_PARAM);
    } else {
        if (d.modes & REG_MODE_CRYPTO)
            return refuse(REGEXT_CRYPTO_AUTONOMOUS, RESULT_PARAM);
        // Unsent documents block a re-registration in autonomous mode; with a new storage the
        // query is left out.
        if (!d.newStorage) {
            uint16_t unsent = 0;
            fr = FN_GetExchState(nullptr, &unsent, nullptr, nullptr);
            if (fr)
                return static_cast<uint8_t>(fr);
            if (unsent)
                return refuse(REGEXT_UNSENT);
        }
        // The emptied texts make storageSendData leave out their tags, and MakeReasons compares
        // the OFD number that will really be stored.
        copyText(d.ofdInn, sizeof d.ofdInn, AUTONOMOUS_OFD_INN);
        d.ofdName[0] = d.email[0] = d.fnsSite[0] = '\0';
    }
    // Done before MakeReasons and writeRecords, so the implied bit is both compared and stored.
    if (d.modes & REG_MODE_BSO)
        d.modes |= REG_MODE_SERVICES;

    uint8_t inUse = 0, supported = 0;
    fr = FN_GetFFD(&inUse, &supported);
    if (fr)
        return static_cast<uint8_t>(fr);
    // A storage not registered yet has no version in use: what it supports counts.
    const uint8_t storageVersion = inUse ? inUse : supported;
    // Yields 2 or 0: a storage with no version in use that supports 3 gives storageVersion 3 and
    // format 2.
    d.ffdVersion = storageVersion >= 1 ? 2 : 0;
    if (d.ffdVersion != Reg[REGIST_FFD_VERSION]) {
        uint16_t unsent = 0;
        fr = FN_GetExchState(nullptr, &unsent, nullptr, nullptr);
        if (fr)
            return static_cast<uint8_t>(fr);
        if (unsent)
            return refuse(REGEXT_UNSENT);
    }

    // Tested while the old records are untouched, because the report has to be printed at the end.
    if ((r = TestPrinter()) != 0)
        return r;
    SolumMemory_LoadRegistration();
    uint8_t reasons = 0;
    uint32_t reasonsWord = 0;
    MakeReasons(&reasons, &reasonsWord, d, Reg, config);
    if (d.ffdVersion != 3)
        reasonsWord = 0;  // the bit set exists in format 1.1 only

    writeRecords(d, withNumber, now);
    if (nTypeKKM == 57 && (r = LoadDesignStrings()) != 0)
        return r;
    UpdateConfig();
    copyWorkingNumbers();
    if (d.newStorage) {
        // The new storage counts shifts from 1 and the base absorbs the old ones: base 100 with
        // shift 21 becomes base 120 with shift 1, so their sum stays 121. Shift 0 leaves the base
        // as it is.
        const uint16_t shift = GetLE16(nvr + NVR_SHIFT_NUMBER);
        if (shift != 0)
            PutLE16(Reg + REGIST_SHIFT_BASE, static_cast<uint16_t>(GetLE16(Reg + REGIST_SHIFT_BASE) + shift - 1));
        PutLE16(nvr + NVR_SHIFT_NUMBER, 1);
    }
    Reg[REGIST_STARTED] = 1;
    UpdateRegist();
    SetNeedSendReqs();

    // A new storage means a first registration on a device that wasn't fiscal and a storage change
    // on one that was. Without a new storage it is a re-registration, the non-fiscal case having
    // been refused above.
    uint8_t kind = FISC_KIND_REREGISTER;
    if (d.newStorage)
        kind = nonFiscal ? FISC_KIND_FIRST : FISC_KIND_NEW_STORAGE;
    // A first registration starts the numbering and the money totals afresh and empties the
    // journal. The shift base computed above is set back to 0, so the record is saved a second
    // time.
    if (nonFiscal) {
        PutLE32(nvr + NVR_DOC_NUMBER, 1);
        PutLE32(nvr + NVR_X_REPORT_NUMBER, 1);
        PutLE32(nvr + NVR_SHIFT_DOC_NUMBER, 1);
        PutLE16(Reg + REGIST_SHIFT_BASE, 0);
        UpdateRegist();
        std::memset(nvr + NVR_CASH, 0, MONEY_SIZE);
        std::memset(nvr + NVR_SHIFT_START_CASH, 0, MONEY_SIZE);
        std::memset(nvr + NVR_GRAND_SALES, 0, 4 * MONEY_SIZE);
        ZeroShiftCounters();  // saves nvr
        EJ_Clear();
    } else {
        UpdateNVR();
    }
    return FiscalizationFN(kind, reasons, reasonsWord);
}

// Repeats a registration that did not finish, with the kind and reasons a failed attempt left in
// the number fields. The reasons word was not kept, so 0 is passed and the report names the
// reasons by the byte. The return value is that of TestFN; the registration's own error goes to
// the log only.
uint8_t Fisc_RepeatPending()
{
    // FnGetFiscalizationFN refuses to print while this bit is set.
    Status &= static_cast<uint16_t>(~STATUS_NO_START);
    const uint8_t kind = static_cast<uint8_t>(GetLE32(Reg + REGIST_FD_NUMBER));
    const uint8_t reasons = static_cast<uint8_t>(GetLE32(Reg + REGIST_FISCAL_SIGN));
    CLOG(LOG_WARN, "repeating the interrupted registration, kind %u", unsigned(kind));
    uint8_t r = FiscalizationFN(kind, reasons, 0);
    if (r)
        CLOG(LOG_ERROR, "the repeated registration failed: %u", unsigned(r));
    return static_cast<uint8_t>(TestFN());
}

// Returns the masked bit as it stands, unlike the queries below that turn theirs into 1, so test
// it for nonzero.
uint8_t FnIsCryptoMode() { return Reg[REGIST_WORK_MODE] & REG_MODE_CRYPTO; }
uint8_t FnIsAutonomousMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS) ? 1 : 0; }
uint8_t FnIsAutomaticMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTOMATIC) ? 1 : 0; }
uint8_t FnIsServicesMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_SERVICES) ? 1 : 0; }
uint8_t FnIsBSOMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_BSO) ? 1 : 0; }
uint8_t FnIsInternetMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_INTERNET) ? 1 : 0; }
uint8_t FnIsExcisableGoodsMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_EXCISE) ? 1 : 0; }
uint8_t FnIsGamblingMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_GAMBLING) ? 1 : 0; }
uint8_t FnIsLotteriesMode() { return (Reg[REGIST_EXTRA_MODES] & REG_EXTRA_LOTTERIES) ? 1 : 0; }
