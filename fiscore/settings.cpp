// Settings table commands 0x11 and 0x12 (see settings.h). The plain settings
// are rows of one table (field kind, offset, width); the indexed texts and
// the settings with rules of their own are handled below it. Every text is
// stored cut to its field's width with the rest of the field zeroed, so no
// frame can write past a field. Main thread only.
#include "settings.h"
#include "result_codes.h"
#include "shift_totals.h"

#include "ofd_relay.h"

#include "CLogHelper.h"
#include "designs.h"
#include "heatprint.h"
#include "heatprint/heatprint_API.h"
#include "heatprint/utf8_to_cp866.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "solum_memory_linux.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint16_t SETTING_MAX = 200;
constexpr uint16_t VALUE_MAX_DEFAULT = 44;
constexpr long long LOG_LEVEL_MAX = 5;
constexpr long long FN_POLL_PERIOD_MAX = 60;
constexpr long long OFD_PERIOD_MAX = 3600;
constexpr size_t PAYMENT_NAME_MAX = 20;
// Two values of setting 12 are stored with 60 added, so that negative numbers fit an unsigned
// byte: -60 is kept as 0, -5 as 55 and 10 as 70. WriteSetting adds the offset and ReadSetting
// takes it off, so both must use the same constant.
constexpr int SETTING12_OFFSET = 60;

// Selects how ReadSetting formats a field and how WritePlain parses it. A new kind needs a case in
// both switches.
enum class Kind : uint8_t { Byte, Word, Text, Ip };

struct Plain {
    uint8_t number;
    Kind kind;
    uint16_t offset;  // in the configuration record
    uint16_t width;
    // When false, WritePlain answers RESULT_PARAM before it looks at the value, while reading
    // still works.
    bool writable;
};

// Settings that are one configuration field and nothing more.
constexpr Plain kPlain[] = {
    {1, Kind::Byte, CONFIG_PRINT_OPTIONS, 1, true},
    {2, Kind::Byte, CONFIG_DOC_OPTIONS, 1, true},
    {3, Kind::Byte, CONFIG_REPORT_OPTIONS, 1, true},
    {4, Kind::Byte, CONFIG_DOC_OPTIONS2, 1, true},
    {5, Kind::Byte, CONFIG_CASH_OPTIONS, 1, true},
    {6, Kind::Byte, CONFIG_TAX_OPTIONS, 1, true},
    {8, Kind::Byte, CONFIG_WATCHDOG_OPTIONS, 1, true},
    {10, Kind::Word, CONFIG_TILL_NUMBER, 2, true},
    {11, Kind::Word, CONFIG_VALUE11, 2, true},
    {42, Kind::Text, CONFIG_TAX_GROUP_TITLE, CONFIG_LINE_WIDTH, true},
    {51, Kind::Text, CONFIG_DEPT_HEADING, CONFIG_LINE_WIDTH, true},
    {72, Kind::Text, CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH, false},
    {73, Kind::Ip, CONFIG_IP_ADDRESS1, 4, true},
    {74, Kind::Ip, CONFIG_IP_ADDRESS2, 4, true},
    {75, Kind::Ip, CONFIG_IP_ADDRESS3, 4, true},
    {76, Kind::Ip, CONFIG_DNS_ADDRESS, 4, true},
    {78, Kind::Word, CONFIG_OFD_PORT, 2, true},
    {82, Kind::Text, CONFIG_SENDER_EMAIL, CONFIG_LINE_WIDTH, false},
    {83, Kind::Text, CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH, false},
};

const Plain* FindPlain(uint16_t number)
{
    // Numbers are unique in the table, so the first match is the only one. A number listed here
    // never reaches the switches in ReadSetting and WriteSetting, because both look it up here
    // first.
    for (const Plain& p : kPlain)
        if (p.number == number)
            return &p;
    return nullptr;
}

// A text field chosen by the setting's index.
struct TextField {
    uint8_t* at = nullptr;  // nullptr: the setting has no such index
    size_t width = 0;
    // Tells the writer which record to save afterwards, Extra or config. It also decides which
    // header lines may change outside the non-fiscal mode and how a line maps to a design string.
    bool inExtra = false;
};

TextField IndexedText(uint16_t number, uint16_t index)
{
    // Starts with no address. The width is set even for an index that is out of range, so callers
    // must test the address and not the width.
    TextField f;
    switch (number) {
    case 30:
        if (index < CONFIG_HEADER_LINE_COUNT) {
            f.at = config + CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * index;
        } else if (index < CONFIG_HEADER_LINE_COUNT + EXTRA_HEADER_LINE_COUNT) {
            // The index goes on counting from the lines in config, so the number of those lines is
            // taken off to get the position in Extra. Lines there are EXTRA_LINE_WIDTH apart, but
            // the text itself is still limited to CONFIG_LINE_WIDTH.
            f.at = Extra + EXTRA_HEADER_LINES + EXTRA_LINE_WIDTH * (index - CONFIG_HEADER_LINE_COUNT);
            f.inExtra = true;
        }
        f.width = CONFIG_LINE_WIDTH;
        break;
    case 31:
        if (index < CONFIG_FOOTER_LINE_COUNT) {
            f.at = config + CONFIG_FOOTER_LINES + CONFIG_LINE_WIDTH * index;
        } else if (index < CONFIG_FOOTER_LINE_COUNT + EXTRA_FOOTER_LINE_COUNT) {
            f.at = Extra + EXTRA_FOOTER_LINES + EXTRA_LINE_WIDTH * (index - CONFIG_FOOTER_LINE_COUNT);
            f.inExtra = true;
        }
        f.width = CONFIG_LINE_WIDTH;
        break;
    case 40:
        if (index < TAX_RATES)
            f.at = config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * index;
        f.width = CONFIG_TAX_NAME_WIDTH;
        break;
    case 50:
        // Departments count from 1, so index 1 is the first field and index 0 is refused. Setting
        // 52 counts the same way, while the header, footer, tax and service lines start from 0.
        if (index >= 1 && index <= DEPARTMENTS)
            f.at = config + CONFIG_DEPT_NAMES + CONFIG_LINE_WIDTH * (index - 1);
        f.width = CONFIG_LINE_WIDTH;
        break;
    case 52:
        if (index >= 1 && index <= CONFIG_REQUISITE_NAME_COUNT)
            f.at = config + CONFIG_REQUISITE_NAMES + CONFIG_REQUISITE_NAME_WIDTH * (index - 1);
        f.width = CONFIG_REQUISITE_NAME_WIDTH;
        break;
    case 54:
        if (index < CONFIG_SERVICE_LINE_COUNT)
            f.at = config + CONFIG_SERVICE_LINES + CONFIG_LINE_WIDTH * index;
        f.width = CONFIG_LINE_WIDTH;
        break;
    case 81:
        // Indexes 0 and 1 both name the same single field.
        if (index <= 1)
            f.at = config + CONFIG_OFD_NAME;
        f.width = CONFIG_OFD_NAME_WIDTH;
        break;
    default:
        break;
    }
    return f;
}

// Longest value field that 0x12 accepts on the frame for this setting.
uint16_t ValueMaxLength(uint16_t number, uint16_t index)
{
    // Limits only the length taken from the frame. StoreText still cuts the text to its field, so
    // a larger number here cannot make a write run past the field. Numbers that do not exist get
    // the default, since this runs before FnRWConfig checks the number.
    switch (number) {
    case 72:
        return CONFIG_QR_TEMPLATE_WIDTH - 1;
    case 81:
        return CONFIG_OFD_NAME_WIDTH - 1;
    case 85:
        return CONFIG_SETTLEMENT_PLACE_WIDTH - 1;
    case 30:
        return (index == 2 || index == 3) ? 56 : VALUE_MAX_DEFAULT;
    default:
        return VALUE_MAX_DEFAULT;
    }
}

// The leading decimal number of a value text (atol); the caller truncates.
long long ParseNumber(const char* text) { return std::strtoll(text, nullptr, 10); }

// ---- Reply ----

void ReplyFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void ReplyFormat(const char* fmt, ...)
{
    // Builds the reply in Param, the same buffer that holds the value of a request, so anything
    // still needed from the request must be taken out before this call. A text longer than Param
    // is cut by vsnprintf.
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(Param, sizeof Param, fmt, ap);
    va_end(ap);
    WriteParam(Param);
}

// Appends the text of a field (up to its NUL or its width) to Param.
void AppendField(const uint8_t* field, size_t width)
{
    // Param must already hold a terminated string, because the new text goes after its current
    // end. Calling this again joins several fields into one reply.
    size_t used = std::strlen(Param);
    size_t n = strnlen(reinterpret_cast<const char*>(field), width);
    // Leaves one byte for the NUL. When Param is already full, n becomes 0 and nothing is added.
    if (n > sizeof Param - 1 - used)
        n = sizeof Param - 1 - used;
    std::memcpy(Param + used, field, n);
    Param[used + n] = 0;
}

void ReplyField(const uint8_t* field, size_t width)
{
    // Empties Param first, or the field would be appended to what the request left there.
    Param[0] = 0;
    AppendField(field, width);
    WriteParam(Param);
}

// Cuts the text to the field (width - 1 bytes and a NUL), zeroing the rest.
void StoreText(uint8_t* field, size_t width, const char* text)
{
    // With a width of 45, a text of 50 bytes keeps its first 44 and byte 45 stays zero. A width of
    // 0 must not be passed, as width - 1 would wrap to a huge length.
    size_t n = strnlen(text, width - 1);
    // Clearing the whole field removes the tail of a longer old text, so the saved record has no
    // leftovers after the new NUL.
    std::memset(field, 0, width);
    std::memcpy(field, text, n);
}

// Payment type names as the shift totals print them.
void ReplyPaymentName(uint16_t type)
{
    // The range is tested before the cast because 256 would otherwise become 0 and give the name
    // of payment type 0. An unknown type is answered with an empty text.
    const char* name = type <= 0xFF ? GetPaymentStr(static_cast<uint8_t>(type)) : nullptr;
    if (!name)
        name = "";
    ReplyField(reinterpret_cast<const uint8_t*>(name), std::strlen(name));
}

uint8_t ReadSetting(uint16_t number, uint16_t index)
{
    // Plain settings ignore the index, so any index reads the same field.
    if (const Plain* p = FindPlain(number)) {
        const uint8_t* at = config + p->offset;
        switch (p->kind) {
        case Kind::Byte:
            ReplyFormat("%u", unsigned(at[0]));
            break;
        case Kind::Word:
            ReplyFormat("%u", unsigned(GetLE16(at)));
            break;
        case Kind::Text:
            ReplyField(at, p->width);
            break;
        case Kind::Ip:
            ReplyFormat("%u.%u.%u.%u", unsigned(at[0]), unsigned(at[1]), unsigned(at[2]), unsigned(at[3]));
            break;
        }
        return 0;
    }
    switch (number) {
    case 12:
        if (index == 1)
            ReplyFormat("%u", unsigned(config[CONFIG_VALUE12_1]));
        else if (index == 2)
            ReplyFormat("%d", int(config[CONFIG_VALUE12_2]) - SETTING12_OFFSET);
        else if (index == 3)
            ReplyFormat("%d", int(config[CONFIG_VALUE12_3]) - SETTING12_OFFSET);
        else
            WriteParam(Param);  // the index field as it came
        return 0;
    case 20:
        ReplyField(config + CONFIG_PASSWORD, CONFIG_PASSWORD_LEN);
        return 0;
    case 30:
    case 31:
    case 40:
    case 50:
    case 52:
    case 54:
    case 81: {
        TextField f = IndexedText(number, index);
        if (!f.at)
            return RESULT_PARAM;
        // The index has already been parsed out of Param, so the buffer is free. The address
        // continuations below are appended to the same text and go out as one field with the
        // header line.
        Param[0] = 0;
        AppendField(f.at, f.width);
        // The registration's address continuations follow header lines 3 and 4.
        if (number == 30 && index == 2)
            AppendField(Reg + REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH);
        if (number == 30 && index == 3)
            AppendField(Reg + REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH);
        WriteParam(Param);
        return 0;
    }
    case 32:
        if (index >= PAYMENT_TYPES)
            return RESULT_PARAM;
        ReplyPaymentName(index);
        return 0;
    case 41: {
        if (index >= TAX_RATES)
            return RESULT_PARAM;
        Fixtoa(config + CONFIG_TAX_RATES + MONEY_SIZE * index, Param, 2, sizeof Param);
        WriteParam(Param);
        return 0;
    }
    case 66:
        ReplyFormat("%u", unsigned(SolumMemory_LoadLogLevel()));
        return 0;
    case 70:
        // Must come before the reply is built, since the reply is read from ATMNo20 after this
        // call.
        GetATMNo20();
        ReplyField(reinterpret_cast<const uint8_t*>(ATMNo20), ATM_NO_SIZE);
        return 0;
    case 71:
        ReplyField(Reg + REGIST_OFD_INN, REGIST_OFD_INN_WIDTH);
        return 0;
    case 77:
        ReplyField(config + CONFIG_OFD_ADDRESS, CONFIG_OFD_ADDRESS_WIDTH);
        return 0;
    case 79:
        ReplyFormat("%u", unsigned(GetLE16(config + CONFIG_FN_POLL_PERIOD)));
        return 0;
    case 80:
        ReplyFormat("%u", unsigned(GetLE16(config + CONFIG_OFD_PERIOD)));
        return 0;
    case 85:
        ReplyField(config + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH);
        return 0;
    case 200:
        ReplyFormat("%u", unsigned(GetFfdVersion()));
        return 0;
    default:
        return RESULT_PARAM;
    }
}

uint8_t WritePlain(const Plain& p, const char* value)
{
    // Settings 72, 82 and 83 stop here: they can be read but not written by this command.
    if (!p.writable)
        return RESULT_PARAM;
    uint8_t* at = config + p.offset;
    switch (p.kind) {
    case Kind::Byte:
        // Only the low byte is kept: 300 is stored as 44 and -1 as 255. A text with no leading
        // digits parses as 0. Word settings are cut to 16 bits in the same way.
        at[0] = uint8_t(ParseNumber(value));
        break;
    case Kind::Word:
        PutLE16(at, uint16_t(ParseNumber(value)));
        break;
    case Kind::Text:
        StoreText(at, p.width, value);
        break;
    case Kind::Ip: {
        // Parsed into a local copy first, so a refused address leaves the old one in the
        // configuration untouched.
        uint8_t ip[4];
        if (IsValidIp4(value, ip) != 0)
            return RESULT_PARAM;
        std::memcpy(at, ip, sizeof ip);
        break;
    }
    }
    // Reached only when the value was accepted. The refusals above return before anything in the
    // configuration has changed.
    UpdateConfig();
    // The printer mode and the design number take effect at once.
    if (p.number == 1)
        Heatprint_Init();
    if (p.number == 2)
        InitDesigns();
    return 0;
}

uint8_t WriteIndexedText(uint16_t number, uint16_t index, const char* value)
{
    // The order is: change the record in memory, pass the text to the printer, and save last. A
    // refusal by the printer can then be undone in memory and never reaches the saved record.
    TextField f = IndexedText(number, index);
    if (!f.at)
        return RESULT_PARAM;
    // Header lines held in config can be changed only in the non-fiscal mode. Those held in Extra
    // can be changed in either mode.
    if (number == 30 && !f.inExtra && !NonFiscalMode())
        return RESULT_PARAM;
    // Holds at most CONFIG_LINE_WIDTH bytes, so a wider field is backed up only in part. That is
    // enough because only settings 30 and 31 can be rolled back, and their width is exactly
    // CONFIG_LINE_WIDTH. A wider field with a rollback of its own would need a larger copy.
    uint8_t old[CONFIG_LINE_WIDTH];
    std::memcpy(old, f.at, std::min(f.width, sizeof old));
    StoreText(f.at, f.width, value);
    // Header lines 5..14 (with a design in force) and every footer line are
    // mirrored as the printer's design strings; a refusal undoes the write.
    const char* stored = reinterpret_cast<const char*>(f.at);
    // Stays 0 for settings that have no design string, so they go straight on to the save.
    uint8_t r = 0;
    if (number == 30 && f.inExtra && GetNewDesign(nullptr))
        r = SetDesignString(index + 5u, stored);
    // The offsets place the lines among the design strings: footer index 0 is string 4, header
    // index 4 is string 9 and header index 13 is string 18. Footer lines from Extra use their own
    // offset of 14.
    if (number == 31)
        r = SetDesignString(f.inExtra ? index + 14u : index + 4u, stored);
    if (r) {
        std::memcpy(f.at, old, std::min(f.width, sizeof old));
        return r;
    }
    // Indexes of setting 52 start at 1, so the first name goes to string 24. The length is passed
    // explicitly and stops at the NUL or at the field's width.
    if (number == 52)
        Heatprint_API_SetString(index + 23u, stored, static_cast<uint32_t>(strnlen(stored, f.width)));
    // Only the record that holds the field is saved.
    if (f.inExtra)
        UpdateExtra();
    else
        UpdateConfig();
    return 0;
}

uint8_t WritePaymentName(uint16_t index, char* value)
{
    // Types 0, 1 and 13 to 15 have built-in names in GetPaymentStr. A write to them succeeds and
    // changes nothing, while a type past the last one is an error.
    if (index >= PAYMENT_TYPES)
        return RESULT_PARAM;
    if (index < 2 || index > 12)
        return 0;  // fixed names
    // The record holds names for types 2 to 12 only, so type 2 is field 0 and type 12 is field 10.
    uint8_t* field = config + CONFIG_PAYMENT_NAMES + CONFIG_PAYMENT_NAME_WIDTH * (index - 2);
    // While the shift state is not zero, a name that is already set can be neither changed nor
    // cleared. An empty field can still be filled, so a new payment type can be added during a
    // shift.
    if (nvr[NVR_SHIFT_STATE] != 0 && field[0] != 0)
        return RESULT_CLOSE_SHIFT;
    // A value counts as blank when it has nothing above the space character. The cast to unsigned
    // matters for Cyrillic letters, whose codes from 0x80 up would be negative where char is
    // signed and would make a Russian name look blank.
    bool blank = true;
    for (const char* c = value; *c; ++c)
        if (static_cast<unsigned char>(*c) >= 33)
            blank = false;
    if (blank) {
        // An empty name switches the type off in the shift report: printPayments skips types
        // without a name.
        std::memset(field, 0, CONFIG_PAYMENT_NAME_WIDTH);
    } else {
        // Works on the value in place, which is why the parameter is not const, and must run
        // before the copy into the field.
        UpdateStrz(value, uint8_t(PAYMENT_NAME_MAX));
        StoreText(field, CONFIG_PAYMENT_NAME_WIDTH, value);
    }
    UpdateConfig();
    return 0;
}

uint8_t WriteSetting(uint16_t number, uint16_t index, char* value)
{
    if (const Plain* p = FindPlain(number))
        return WritePlain(*p, value);
    // Parsed for every setting that is not a plain one, before it is known whether the setting is
    // a number. Text settings ignore the result.
    const long long v = ParseNumber(value);
    switch (number) {
    case 12:
        if (index == 1)
            config[CONFIG_VALUE12_1] = uint8_t(v);
        else if (index == 2)
            config[CONFIG_VALUE12_2] = uint8_t(v + SETTING12_OFFSET);
        else if (index == 3)
            config[CONFIG_VALUE12_3] = uint8_t(v + SETTING12_OFFSET);
        else
            return 0;
        // Only indexes 1 to 3 get here. Any other index of setting 12 is accepted without a change
        // and without a save.
        UpdateConfig();
        return 0;
    case 20:
        // The length must match exactly because the password is stored without a NUL. ReadSetting
        // relies on the same fixed length to know where it ends.
        if (std::strlen(value) != CONFIG_PASSWORD_LEN)
            return RESULT_PARAM;
        std::memcpy(config + CONFIG_PASSWORD, value, CONFIG_PASSWORD_LEN);
        UpdateConfig();
        return 0;
    case 30:
    case 31:
    case 50:
    case 52:
    case 54:
        return WriteIndexedText(number, index, value);
    case 40:
        return 0;  // read-only: the write is accepted and changes nothing
    case 32:
        return WritePaymentName(index, value);
    case 41:
        return 0;  // likewise
    case 66:
        // The check is made on the wide number before it is narrowed, so -1 or a value above 32
        // bits is refused and cannot wrap into the valid range.
        if (v < 0 || v > LOG_LEVEL_MAX)
            return RESULT_PARAM;
        // The level is both saved for later and applied to the running logger. Doing only one
        // would leave the two different.
        SolumMemory_UpdateLogLevel(uint32_t(v));
        c_log_setLvl(int(v));
        return 0;
    case 77:
        StoreText(config + CONFIG_OFD_ADDRESS, CONFIG_OFD_ADDRESS_WIDTH, trim(value, ' '));
        UpdateConfig();
        return 0;
    case 79: {
        if (v < 0 || v > FN_POLL_PERIOD_MAX)
            return RESULT_PARAM;
        PutLE16(config + CONFIG_FN_POLL_PERIOD, uint16_t(v));
        // The two periods must not be equal. If both would be 30, the OFD period is moved to 31.
        // The new poll period is at most 60, so adding one stays far below the OFD maximum.
        uint16_t ofd = GetLE16(config + CONFIG_OFD_PERIOD);
        if (ofd < OFD_PERIOD_MAX && ofd == v)
            PutLE16(config + CONFIG_OFD_PERIOD, uint16_t(v + 1));
        ConfirmationTimer = 0;  // the OFD relay reads the next message at once
        UpdateConfig();
        return 0;
    }
    case 80: {
        if (v < 0 || v > OFD_PERIOD_MAX)
            return RESULT_PARAM;
        uint16_t period = uint16_t(v);
        // The same rule from the other side: with a poll period of 10, writing 10 here stores 11,
        // and a later read returns 11. The poll period stays as it is.
        if (period == GetLE16(config + CONFIG_FN_POLL_PERIOD))
            ++period;
        PutLE16(config + CONFIG_OFD_PERIOD, period);
        ConfirmationTimer = 0;  // the OFD relay reads the next message at once
        UpdateConfig();
        return 0;
    }
    case 85:
        // An empty settlement place is accepted only while the FFD version is not above 1.
        if (value[0] == 0 && GetFfdVersion() > 1)
            return RESULT_PARAM;
        StoreText(config + CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH, value);
        UpdateConfig();
        return 0;
    case 200:
        // The FFD version can change only in the non-fiscal mode, and only to 1 or 2. It lives in
        // the registration record, so UpdateRegist saves it and UpdateConfig is not involved.
        if (!NonFiscalMode() || (v != 1 && v != 2))
            return RESULT_PARAM;
        Reg[REGIST_FFD_VERSION] = uint8_t(v);
        UpdateRegist();
        return 0;
    default:
        return RESULT_PARAM;
    }
}

} // namespace

uint8_t FnRWConfig(uint8_t code)
{
    uint16_t number = 0;
    uint16_t index = 0;
    // Number and index are both read for every setting, so a request must carry an index field
    // even where the setting makes no use of it.
    uint8_t r = ReadParamUShort(&number, 1);
    if (r)
        return r;
    r = ReadParamUShort(&index, 1);
    if (r)
        return r;
    // Any code other than the read command is handled as a write, so only these two commands may
    // be routed here.
    if (code == CMD_READ_SETTING) {
        if (number == 0 || number > SETTING_MAX)
            return RESULT_PARAM;
        return ReadSetting(number, index);
    }
    // No buffer is given, so the value stays in Param, and WriteSetting receives it from there.
    // The field is read before the number is checked, so an error in the value field is reported
    // ahead of an unknown number.
    r = ReadParam(nullptr, 0, ValueMaxLength(number, index));
    if (r)
        return r;
    if (number == 0 || number > SETTING_MAX)
        return RESULT_PARAM;
    return WriteSetting(number, index, Param);
}
