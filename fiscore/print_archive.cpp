// Archive printing (see print_archive.h). Byte layouts of the storage's
// answers are read at their offsets and never past the bytes received: a
// field the answer does not hold is not printed.
#include "print_archive.h"

#include "CLogHelper.h"
#include "designs.h"
#include "devices.h"
#include "doc_payments.h"
#include "doc_positions.h"
#include "doc_requisites.h"
#include "docfunc.h"
#include "fisn.h"
#include "fn_counters_report.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "solum_memory_linux.h"
#include "status.h"
#include "platform/fn_tags.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Extended status codes set by this code: this one when there is no last document to reprint, the
// next when a document carries no operation type from 1 to 4.
constexpr uint16_t EXT_NO_LAST_DOC = 111;
constexpr uint16_t EXT_NO_OPERATION = 117;
constexpr uint8_t CMD_PRINT_ARCHIVE_DOC = 0x73;
// The storage's "no such record" answer. FnPrintFNDoc takes it as the normal end of the
// registration list, not as a failure to report.
constexpr uint8_t ARCHIVE_NO_DATA = FN_ERR_MODULE + 0x08;
// Exclusive bound: the registration loop runs from 1 to 249, so the index fits the uint8_t it is
// cast to.
constexpr int REGISTRATIONS_MAX = 250;
// Room for one reprint: at most 40 tags and 1024 value bytes together. printDoc drops a tag that
// would pass either limit and logs a warning, and later steps then see that tag as absent.
constexpr size_t TAG_TABLE_SIZE = 40;
constexpr size_t TAG_VALUES_SIZE = 1024;
constexpr uint8_t FONT_SMALL = 1;

// ---- Little readers over a bounded answer ----

struct Bytes {
    // Borrowed pointer: the buffer belongs to the caller and must outlive this view.
    const uint8_t* p;
    size_t n;
    bool has(size_t at, size_t width) const { return at + width <= n; }
    // Little-endian number of up to 4 bytes; with a greater width the high bytes are shifted out.
    // Bytes past the end of the answer count as zero, so the read stays in bounds but cannot tell
    // an absent field from a zero one. Callers that need the difference ask has() first. Bytes 34
    // 12 with width 2 give 0x1234.
    uint32_t le(size_t at, size_t width) const
    {
        uint32_t v = 0;
        for (size_t i = width; i-- > 0;)
            v = (v << 8) | (has(at + i, 1) ? p[at + i] : 0);
        return v;
    }
    // Fixed-width text field: stops at the first zero byte, at `width` or at the end of the
    // answer, whichever comes first.
    std::string text(size_t at, size_t width) const
    {
        std::string s;
        for (size_t i = 0; i < width && has(at + i, 1) && p[at + i] != 0; ++i)
            s.push_back(static_cast<char>(p[at + i]));
        return s;
    }
};

std::string trim(const std::string& s)
{
    size_t b = s.find_first_not_of(' ');
    // A string of spaces only must leave here: substr with npos as the start would throw.
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(' ');
    return s.substr(b, e - b + 1);
}

// ---- Archive summary ----

const char* titleOf(uint8_t type)
{
    switch (type) {
    case 1: return "ОТЧЕТ О РЕГ.\r\n";
    case 2: return "ОТЧЕТ ОБ ОТКР. СМ.\r\n";
    case 3: return "КАССОВЫЙ ЧЕК\r\n";
    case 4: return "БСО\r\n";
    case 5: return "ОТЧ. О ЗАКР. СМ.\r\n";
    case 6: return "ОТЧ. О ЗАКР. ФН\r\n";
    case 11: return "ОТЧЕТ О ПЕРЕРЕГ.\r\n";
    case 21: return "ОТЧЕТ О РАСЧ.\r\n";
    case 31: return "ЧЕК КОРРЕКЦИИ\r\n";
    case 41: return "БСО КОРРЕКЦИИ\r\n";
    // The null tells PrintFNDoc that the type is unknown; it then prints the number of the type
    // instead of a title.
    default: return nullptr;
    }
}

// Bit i of the tax system mask selects entry i. Each entry carries its own comma, and
// taxSystemsText removes the last one.
const char* const kTaxSystems[6] = {"ОСН,", "УСН доход,", "УСН доход-расход,", "ЕНВД,", "ЕСХН,", "Патент,"};
const char* const kModes[4] = {"ШИФРОВАНИЕ", "АВТОНОМНЫЙ РЕЖИМ", "АВТОМАТИЧЕСКИЙ РЕЖИМ", "ПРИМЕНЕНИЕ В СФЕРЕ УСЛУГ"};
// Indexed directly by the operation code 1 to 4; the empty entry 0 only keeps the numbering
// aligned.
const char* const kOperations[5] = {"", "ПРИХОД", "ВОЗВРАТ ПРИХОДА", "РАСХОД", "ВОЗВРАТ РАСХОДА"};
// The order is that of the consecutive 5-byte sums in the long receipt record, so entries must not
// be moved: printReceiptSums pairs them by index.
const char* const kBreakdown[11] = {"СУММА НАЛИЧН. ", "СУММА БЕЗНАЛИЧ.", "СУММА ПРЕДВАРИТЕЛЬНЫХ ОПЛАТ(АВАНСОВ)",
                                    "СУММА ПОСЛЕДУЮЩИХ ОПЛАТ(КРЕДИТОВ)", "СУММА ИНОЙ ФОРМОЙ ОПЛАТЫ",
                                    "СУММА НДС 18% ", "СУММА НДС 10% ", "ОБОРОТ С НДС 0% ", "ОБОРОТ БЕЗ НДС ",
                                    "СУМ. НДС РАСЧ. 18/118 ", "СУМ. НДС РАСЧ. 10/110 "};

std::string taxSystemsText(uint8_t mask)
{
    std::string s;
    // Mask 0x05 has bits 0 and 2 set and gives "ОСН,УСН доход-расход".
    for (int i = 0; i < 6; ++i)
        if (mask & (1u << i))
            s += kTaxSystems[i];
    if (!s.empty() && s.back() == ',')
        s.pop_back();
    return s;
}

int edgeWidth() { return PrintOn57mm ? 42 : 44; }

// Prints a caption and an amount at the two edges of the line. It reads exactly 5 bytes without a
// check, so the caller must first make sure that the answer holds them.
uint8_t printMoneyLine(const char* caption, const uint8_t* bytes5)
{
    uint8_t money[8];
    ValueFnToMoney(money, bytes5, 5);
    return PrintEdgedStrings(ToCp866(caption).c_str(), MoneyToStr(money, 0), edgeWidth());
}

// Names joined by ", ", a new line before a name that would pass 42 columns.
uint8_t printWrapped(const std::string& lead, const std::vector<std::string>& names)
{
    // Text is converted before it is measured: in CP866 a character is one byte, while a Cyrillic
    // letter in UTF-8 takes two and would make lines wrap too early.
    std::string line = ToCp866(lead.c_str());
    std::string out;
    bool first = true;
    for (const std::string& name : names) {
        std::string item = ToCp866(name.c_str());
        std::string sep = first ? "" : ", ";
        // The first name stays beside the caption whatever its length. With the 14-character
        // caption "РЕЖИМ РАБОТЫ  ", "ШИФРОВАНИЕ" makes 24 and ", АВТОНОМНЫЙ РЕЖИМ" makes exactly
        // 42, which still fits; "РЕЖИМ ЧЕКОВ" then starts a new line.
        if (!first && line.size() + sep.size() + item.size() > 42) {
            out += line + ",\r\n";
            line = item;
        } else {
            line += sep + item;
        }
        first = false;
    }
    // The loop adds a line to the output only when the next one begins, so the last line is added
    // here.
    out += line + "\r\n";
    return CPrint(out.c_str());
}

// Five bytes from `at`: year without century, month, day, hour, minute. Bytes 18 07 05 0E 1E (hex)
// print as 05.07.24 14:30.
uint8_t printDateLine(const Bytes& d, size_t at)
{
    return CPrintF("ДАТА И ВРЕМЯ %02d.%02d.%02d %02d:%02d\r\n", static_cast<int>(d.le(at + 2, 1)),
                   static_cast<int>(d.le(at + 1, 1)), static_cast<int>(d.le(at, 1)),
                   static_cast<int>(d.le(at + 3, 1)), static_cast<int>(d.le(at + 4, 1)));
}

// Prints the part of a registration, re-registration or closing report that follows the common
// 13-byte head. The fields after the work modes depend on the format version, so offset 47 has two
// meanings: the extended mode byte for version 3, the reason code for the others.
uint8_t printRegistration(uint8_t type, const Bytes& d, uint8_t ffd)
{
    uint8_t r;
    if ((r = CPrintF("ИНН %12s\r\n", d.text(13, 12).c_str())) != 0)
        return r;
    if ((r = CPrintF("РН ККТ %16s\r\n", d.text(25, 16).c_str())) != 0)
        return r;
    if (type == 1 || type == 11) {
        // A record too short for the tax systems and modes ends here without an error; the lines
        // already printed stay.
        if (!d.has(45, 2))
            return 0;
        if ((r = CPrintF("СНО %s\r\n", ToCp866(taxSystemsText(d.p[45]).c_str()).c_str())) != 0)
            return r;
        std::vector<std::string> names;
        const uint8_t modes = d.p[46];
        for (int i = 0; i < 4; ++i)
            if (modes & (1u << i))
                names.push_back(kModes[i]);
        // One of the two names is added in either case, so the list passed to printWrapped is
        // never empty.
        names.push_back((modes & 0x10) ? "РЕЖИМ БСО" : "РЕЖИМ ЧЕКОВ");
        if ((r = printWrapped("РЕЖИМ РАБОТЫ  ", names)) != 0)
            return r;
        if ((r = LineFeed()) != 0)
            return r;
    }
    // The closing report holds no extended modes: nothing is printed for them.
    if (ffd == 3 && d.has(47, 13)) {
        if ((r = CPrintF("РАСШИРЕННЫЕ ПРИЗНАКИ РАБОТЫ ККТ %d\r\n", static_cast<int>(d.p[47]))) != 0)
            return r;
        if ((r = CPrintF("ИНН ОФД %12s\r\n", d.text(48, 12).c_str())) != 0)
            return r;
    }
    // Only a re-registration (type 11) has reasons for the change; the other types are finished.
    if (type != 11)
        return 0;
    if (ffd != 3) {
        if (!d.has(47, 1))
            return 0;
        return CPrintF("КОД ПРИЧИНЫ ПЕРЕРЕГИСТРАЦИИ %d\r\n", static_cast<int>(d.p[47]));
    }
    if (!d.has(60, 4))
        return 0;
    // Version 3 holds a set of reasons as a 32-bit mask, and bit n stands for code n + 1: the mask
    // 0x05 is listed as "1,3".
    const uint32_t reasons = d.le(60, 4);
    std::string list;
    for (int bit = 0; bit < 32; ++bit)
        if (reasons & (1u << bit)) {
            if (!list.empty())
                list += ",";
            list += std::to_string(bit + 1);
        }
    std::string caption = ToCp866("КОДЫ ПРИЧИНЫ ИЗМЕНЕНИЯ СВЕДЕНИЙ О ККТ ");
    // The caption takes 38 characters, so a single code of one or two digits fits beside it (40 at
    // most). Two codes need at least 3 characters, as "1,3" does, and go on a line of their own.
    std::string text = caption.size() + list.size() > 40 ? caption + "\r\n" + list : caption + list;
    if ((r = CPrint(text.c_str())) != 0)
        return r;
    return LineFeed();
}

// Prints the operation type and total and, for a long-form record, the non-zero payment and tax
// sums.
uint8_t printReceiptSums(bool longForm, const Bytes& d)
{
    uint8_t r;
    // One byte of operation type at 13 and the 5-byte total at 14; without both nothing is
    // printed.
    if (!d.has(13, 6))
        return 0;
    const uint8_t op = d.p[13];
    // The range check guards the kOperations index. A code outside 1 to 4 loses only its own line;
    // the total is still printed.
    if (op != 0 && op <= 4 && (r = CPrintF("ТИП ОПЕРАЦИИ  %s\r\n", ToCp866(kOperations[op]).c_str())) != 0)
        return r;
    if ((r = printMoneyLine("СУММА ОПЕРАЦИИ ", d.p + 14)) != 0)
        return r;
    if (!longForm)
        return 0;
    // The breakdown starts at offset 45: after the total (14 to 18) come 26 bytes that are not
    // printed.
    const size_t first = 14 + 5 + 26;
    for (size_t i = 0; i < 11; ++i) {
        const size_t at = first + 5 * i;
        // le() returns 32 bits, so the zero test of a 5-byte sum takes the low four bytes and the
        // fifth apart. Testing only the first four would hide a sum whose low bytes happen to be
        // zero.
        if (!d.has(at, 5) || (d.le(at, 4) == 0 && d.p[at + 4] == 0))
            continue;
        if ((r = printMoneyLine(kBreakdown[i], d.p + at)) != 0)
            return r;
    }
    return 0;
}

// Fetches and prints the confirmation of a document. Its answer holds the date (0 to 4), 18 bytes
// of sign (5 to 22) and the document number (23 to 26).
uint8_t printConfirmation(uint32_t number)
{
    uint8_t buffer[FN_BUFFER_SIZE];
    uint16_t length = 0;
    uint32_t s = FN_GetConfirmArc(number, buffer, &length);
    if (s)
        return static_cast<uint8_t>(s);
    const Bytes c{buffer, length};
    uint8_t r;
    if ((r = CPrintF("ПОДТВЕРЖДЕНИЕ\r\n")) != 0 || (r = printDateLine(c, 0)) != 0)
        return r;
    std::string sign = "ФП ОФД ";
    for (size_t i = 0; i < 18; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned>(c.le(5 + i, 1)));
        sign += hex;
        // Dashes go between the bytes and not after the last; the line breaks after the twelfth,
        // leaving six for the second line.
        if (i != 17)
            sign += "-";
        if (i == 11)
            sign += "\r\n";
    }
    if ((r = CPrint(ToCp866(sign.c_str()).c_str())) != 0 || (r = LineFeed()) != 0)
        return r;
    if ((r = CPrintF("ФД %lu\r\n", static_cast<unsigned long>(c.le(23, 4)))) != 0)
        return r;
    return LineFeed();
}

// ---- Tag-value reprint ----

struct TagTable {
    // The value pointers of the stored tags point into `values` of this same object, so a copy of
    // the table would still refer to the original's bytes.
    ArchiveTag tags[TAG_TABLE_SIZE];
    size_t count = 0;
    uint8_t values[TAG_VALUES_SIZE];
    size_t used = 0;
    // The first tag wins when a number occurs twice. An absent tag gives null, which tagNumber,
    // tagText and moneyText accept as 0, empty text and a zero amount.
    const ArchiveTag* find(uint16_t tag) const
    {
        for (size_t i = 0; i < count; ++i)
            if (tags[i].tag == tag)
                return &tags[i];
        return nullptr;
    }
};

// Shared by printDoc, which resets and fills it, and printTail, which reads it. It holds one
// document at a time, so two reprints must not overlap.
TagTable table;

// The value of `tag` as an unsigned number (at most 4 bytes, little-endian).
uint32_t tagNumber(const ArchiveTag* t)
{
    if (!t)
        return 0;
    uint32_t v = 0;
    // Starts at the highest byte kept: the value 2C 01 gives 300. Of a longer value only the four
    // low bytes count.
    for (size_t i = t->length < 4 ? t->length : 4; i-- > 0;)
        v = (v << 8) | t->value[i];
    return v;
}

// At most `max` bytes, taken by length because stored values have no terminating zero. The bytes
// are passed on without any code page conversion.
std::string tagText(const ArchiveTag* t, size_t max)
{
    if (!t)
        return "";
    size_t n = t->length < max ? t->length : max;
    return std::string(reinterpret_cast<const char*>(t->value), n);
}

void tagMoney(const uint8_t* value, uint16_t length, uint8_t* money)
{
    std::memset(money, 0, 8);
    // An empty value leaves the amount at zero. Seven bytes at most are converted, so a longer
    // value loses its high bytes.
    if (length > 0)
        ValueFnToMoney(money, value, length > 7 ? 7 : length);
}

bool nonZero(const uint8_t* money)
{
    for (int i = 0; i < 8; ++i)
        if (money[i])
            return true;
    return false;
}

// Reads every tag of the document in turn; `each` returns 0 to go on.
template <typename F>
uint32_t forEachTag(uint32_t number, F each)
{
    uint16_t type = 0, total = 0;
    // Starts the reading; the storage then hands out one tag per call. `total` is the size of the
    // whole document, and each tag counts towards it with its 4-byte header.
    uint32_t s = FN_StartDocArcTLV(number, &type, &total);
    if (s)
        return s;
    uint32_t done = 0;
    uint8_t buffer[FN_BUFFER_SIZE];
    while (done < total) {
        uint16_t length = 0;
        s = FN_GetDocArcTLV(buffer, &length, sizeof buffer);
        if (s)
            return s;
        // An answer shorter than a header cannot be parsed, and one of zero length would never
        // advance `done`, so the loop would not end. The document is treated as finished, without
        // an error.
        if (length < 4)
            break;
        done += length;
        const uint16_t tag = static_cast<uint16_t>(buffer[0] | (buffer[1] << 8));
        uint16_t size = static_cast<uint16_t>(buffer[2] | (buffer[3] << 8));
        // The length stated by the tag is cut to the bytes received, so `each` may rely on
        // t.length.
        if (size > length - 4)
            size = static_cast<uint16_t>(length - 4);
        // The value points into `buffer`, which the next round overwrites: a callback that keeps a
        // value must copy it.
        ArchiveTag t{tag, size, buffer + 4};
        // A non-zero result stops the walk and is returned through the same channel as a storage
        // error. A caller that must tell them apart has to record its own, as printDoc does.
        uint32_t r = each(t);
        if (r)
            return r;
    }
    return 0;
}

// Prints one tag during the second pass of printDoc, straight from the read buffer. An item
// becomes a position line and a tax line, the agent sign one line, and other tags a caption with
// their value.
uint8_t streamingTag(const ArchiveTag& t, bool format10)
{
    uint8_t r = 0;
    switch (t.tag) {
    case FN_TAG_ITEM: {
        ArchiveTagCopy name, price, qty, cost, rate;
        getWareTlv(FN_TAG_ITEM_NAME, t.value, t.length, &name);
        // Amounts start at zero, so a price, quantity or cost missing from the item is passed on
        // as zero.
        uint8_t priceV[8] = {0}, qtyV[8] = {0}, costV[8] = {0};
        if (getWareTlv(FN_TAG_ITEM_PRICE, t.value, t.length, &price))
            tagMoney(price.value, price.length, priceV);
        if (getWareTlv(FN_TAG_ITEM_COST, t.value, t.length, &cost))
            tagMoney(cost.value, cost.length, costV);
        if (getWareTlv(FN_TAG_QUANTITY, t.value, t.length, &qty) && qty.length >= 1) {
            uint8_t decimal[8] = {0};
            // The archive puts the scale byte first and the little-endian digits after it, while
            // FloatToFix gets the digits in bytes 0 to 6 and the scale in byte 7. The value 03 DC
            // 05 becomes DC 05 00 00 00 00 00 03, that is 1500 with scale 3.
            for (uint16_t i = 1; i < qty.length && i <= 7; ++i)
                decimal[i - 1] = qty.value[i];
            decimal[7] = qty.value[0];
            FloatToFix(decimal, qtyV);
        }
        const std::string text(reinterpret_cast<const char*>(name.value), name.length > 128 ? 128 : name.length);
        if ((r = DPrintPosition(text.c_str(), "", priceV, qtyV, costV, nullptr)) != 0)
            return r;
        uint8_t rateValue = 0;
        // A format 1.0 item is recognised by its tax sum tags; later formats carry the rate as a
        // tag. If neither is found the rate stays 0, which PrintArchive_RateToTax maps to tax 0.
        if (format10)
            rateValue = PrintArchive_RateFromTaxTags(t.value, t.length);
        else if (getWareTlv(FN_TAG_VAT_RATE, t.value, t.length, &rate) && rate.length >= 1)
            rateValue = rate.value[0];
        const uint8_t tax = PrintArchive_RateToTax(rateValue);
        // The names in the configuration have a fixed width and may fill it completely; the extra
        // zeroed byte terminates the copy.
        char taxName[CONFIG_TAX_NAME_WIDTH + 1] = {0};
        std::memcpy(taxName, config + CONFIG_TAX_NAMES + CONFIG_TAX_NAME_WIDTH * tax, CONFIG_TAX_NAME_WIDTH);
        return DPrintTax(taxName, CalcTax(costV, tax), TAX_WITH_SUM);
    }
    case FN_TAG_AGENT_SIGN: {
        // Goes from bit 6 down and prints only the highest one set: a sign of 0x60 prints the name
        // of kind 6 and not that of kind 5.
        for (int bit = 6; bit >= 0; --bit)
            if (t.length >= 1 && (t.value[0] & (1u << bit)))
                return PrintM(FONT_SMALL, true, ToCp866(AgentData_KindName(static_cast<unsigned>(bit))).c_str());
        return 0;
    }
    default: {
        const char* caption = AgentData_TagCaption(t.tag);
        // A tag without a caption is passed over, value included.
        if (!caption)
            return 0;
        if ((r = PrintM(FONT_SMALL, false, ToCp866(caption).c_str())) != 0)
            return r;
        std::string value(reinterpret_cast<const char*>(t.value), t.length);
        return PrintM(FONT_SMALL, true, value.c_str());
    }
    }
}

// The bare amount for use inside other text: MoneyToStr's spaces and "=" signs are removed. An
// absent tag gives a zero amount.
std::string moneyText(const ArchiveTag* t)
{
    uint8_t money[8] = {0};
    if (t)
        tagMoney(t->value, t->length, money);
    std::string s = MoneyToStr(money, 0);
    std::string out;
    for (char c : s)
        if (c != ' ' && c != '=')
            out.push_back(c);
    return out;
}

// Prints the closing block of the reprint from the tag table, then cuts the paper. It needs the
// table as printDoc filled it; `date7` holds day, month, a two-byte year, hour and minute.
uint8_t printTail(const uint8_t* date7)
{
    const bool narrow = PrintOn57mm != 0;
    uint8_t r;
    // The serial number comes from the device's registration data; the other identifiers are taken
    // from the document's own tags.
    const std::string serial = trim(std::string(reinterpret_cast<const char*>(Reg + REGIST_SERIAL), REGIST_SERIAL_WIDTH));
    const std::string fn = tagText(table.find(FN_TAG_FN_NUMBER), 16);
    const std::string rn = trim(tagText(table.find(FN_TAG_KKT_REG_NUMBER), 20));
    const std::string inn = tagText(table.find(FN_TAG_USER_INN), 12);
    r = narrow ? CPrintF("ЗН ККТ %10s ФН %16s\r\n", serial.c_str(), fn.c_str())
               : CPrintF("ЗН ККТ %10s       ФН %16s\r\n", serial.c_str(), fn.c_str());
    if (r)
        return r;
    r = narrow ? CPrintF("РН ККТ %16s\r\nИНН %12s\r\n", rn.c_str(), inn.c_str())
               : CPrintF("РН ККТ %16s ИНН    %12s\r\n", rn.c_str(), inn.c_str());
    if (r)
        return r;
    // Total, tax system, places, contacts and site are left out when the status says the device is
    // not fiscal.
    if ((Status & STATUS_NOT_FISCAL) == 0) {
        std::string tax = taxSystemsText(static_cast<uint8_t>(tagNumber(table.find(FN_TAG_TAX_SYSTEM))));
        if ((r = CPrintF("ИТОГ %s  СНО %s\r\n", moneyText(table.find(FN_TAG_TOTAL)).c_str(), ToCp866(tax.c_str()).c_str())) != 0)
            return r;
        const ArchiveTag* automat = table.find(FN_TAG_AUTOMAT_NUMBER);
        GetATMNo20();
        // The machine number in the document takes precedence; the device's own is only the
        // substitute. If neither exists nothing is printed and `r` is still 0 from the check
        // above.
        if (automat)
            r = CPrintF("АВТОМАТ %10s\r\n", tagText(automat, 20).c_str());
        else if (ATMNo20[0] != '\0')
            r = CPrintF("АВТОМАТ %10s\r\n", ATMNo20);
        if (r || (r = PrintPaymentPlace()) != 0)
            return r;
        if (tagNumber(table.find(FN_TAG_INTERNET_MODE)) != 0 && ((r = CPrintF("ККТ ДЛЯ ИНТЕРНЕТ")) != 0 || (r = LineFeed()) != 0))
            return r;
        if (const ArchiveTag* buyer = table.find(FN_TAG_BUYER_CONTACT)) {
            const std::string v = tagText(buyer, 64);
            // One tag carries either an e-mail address or a phone number; an "@" decides the
            // caption.
            r = v.find('@') != std::string::npos ? CPrintF("ЭЛ. АДР. ПОКУПАТЕЛЯ %s\r\n", v.c_str())
                                                 : CPrintF("ТЕЛ. ПОКУПАТЕЛЯ %s\r\n", v.c_str());
            if (r)
                return r;
        }
        const ArchiveTag* sender = table.find(FN_TAG_SENDER_EMAIL);
        // Three cases: a filled tag is printed, a missing tag is replaced by the configured
        // address, and a tag that is present but empty prints nothing.
        if (sender && sender->length > 0) {
            r = CPrintF("ЭЛ. АДР. ОТПРАВИТЕЛЯ %s\r\n", tagText(sender, 64).c_str());
        } else if (!sender) {
            char mail[46] = {0};
            std::memcpy(mail, config + CONFIG_SENDER_EMAIL, 45);
            r = CPrintF("ЭЛ. АДР. ОТПРАВИТЕЛЯ %s\r\n", mail);
        }
        if (r)
            return r;
        char site[CONFIG_TAX_SITE_WIDTH + 1] = {0};
        std::memcpy(site, config + CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH);
        if ((r = CPrintF("САЙТ ФНС %s\r\n", site)) != 0)
            return r;
    }
    const unsigned shift = tagNumber(table.find(FN_TAG_SHIFT_NUMBER));
    // The year is a two-byte little-endian number: E8 07 is 2024 and prints as 24.
    const int yy = (date7[2] | (date7[3] << 8)) - 2000;
    r = narrow ? CPrintF("%02d.%02d.%02d %02d:%02d  СМЕНА %04u ", date7[0], date7[1], yy, date7[4], date7[5], shift)
               : CPrintF("%02d.%02d.%02d %02d:%02d   СМЕНА %04u  ", date7[0], date7[1], yy, date7[4], date7[5], shift);
    if (r)
        return r;
    const unsigned receipt = tagNumber(table.find(FN_TAG_RECEIPT_NUMBER));
    const bool bso = (Reg[REGIST_WORK_MODE] & REG_MODE_BSO) != 0;
    if ((r = bso ? CPrintF(" БСО %04u ", receipt) : CPrintF(" ЧЕК %04u ", receipt)) != 0)
        return r;
    if ((r = LineFeed()) != 0)
        return r;
    const ArchiveTag* fp = table.find(FN_TAG_FISCAL_SIGN);
    uint32_t sign = 0;
    // The sign is in bytes 2 to 5, high byte first, unlike the little-endian numbers elsewhere;
    // the two bytes before it are skipped. 21 04 12 34 56 78 gives 0x12345678, printed as
    // 0305419896. A value shorter than 6 bytes prints as zeros.
    if (fp && fp->length >= 6)
        sign = (static_cast<uint32_t>(fp->value[2]) << 24) | (static_cast<uint32_t>(fp->value[3]) << 16) |
               (static_cast<uint32_t>(fp->value[4]) << 8) | fp->value[5];
    if ((r = CPrintF("ФД %lu  ФП %010lu\r\n", static_cast<unsigned long>(tagNumber(table.find(FN_TAG_DOC_NUMBER))),
                     static_cast<unsigned long>(sign))) != 0)
        return r;
    if ((r = LineFeed()) != 0)
        return r;
    if ((r = PrintCut(0)) != 0)
        return r;
    return TestPrinter();
}

} // namespace

// Divides the tags between the two passes of printDoc: those named here are not stored in the
// table but printed in document order by the second pass. Items can repeat and be large, so they
// would soon fill the table. A tag added here also needs handling in streamingTag, or it
// disappears from the print.
int isSkippedTag(const ArchiveTag& tag)
{
    switch (tag.tag) {
    case FN_TAG_ITEM: case FN_TAG_AGENT_SIGN: case FN_TAG_TRANSFER_OPERATOR_PHONE:
    case FN_TAG_AGENT_OPERATION: case FN_TAG_PAYING_AGENT_PHONE: case FN_TAG_PAYMENT_OPERATOR_PHONE:
    case FN_TAG_TRANSFER_OPERATOR_NAME: case FN_TAG_TRANSFER_OPERATOR_ADDRESS: case FN_TAG_TRANSFER_OPERATOR_INN:
    case FN_TAG_SUPPLIER_PHONE:
        return 1;
    default:
        return 0;
    }
}

// Finds a tag nested in an item and copies its value. Returns 1 for the first match; returns 0 and
// leaves `out` untouched when the tag is absent, the item pointer is null or an entry runs past
// the end.
int getWareTlv(uint16_t tag, const uint8_t* position, uint16_t length, ArchiveTagCopy* out)
{
    size_t at = 0;
    while (position && at + 4 <= length) {
        const uint16_t t = static_cast<uint16_t>(position[at] | (position[at + 1] << 8));
        const size_t size = static_cast<size_t>(position[at + 2] | (position[at + 3] << 8));
        if (at + 4 + size > length)
            return 0;
        if (t == tag) {
            out->tag = t;
            // The copy is cut to leave room for the terminating zero, so `length` may be smaller
            // than in the document.
            out->length = static_cast<uint16_t>(size < sizeof out->value - 1 ? size : sizeof out->value - 1);
            std::memcpy(out->value, position + at + 4, out->length);
            out->value[out->length] = 0;
            return 1;
        }
        at += 4 + size;
    }
    return 0;
}

// Converts the document's rate code to the device's tax index, which selects the tax name and the
// CalcTax rate. The order differs from 3 on: code 5 is index 2, code 3 is index 4. Unknown codes
// and the missing-rate value 0 give index 0.
uint8_t PrintArchive_RateToTax(uint8_t rate)
{
    switch (rate) {
    case 1: return 0;
    case 2: return 1;
    case 5: return 2;
    case 6: return 3;
    case 3: return 4;
    case 4: return 5;
    default: return 0;
    }
}

uint8_t PrintArchive_RateFromTaxTags(const uint8_t* position, uint16_t length)
{
    // Position n holds the rate code that PrintArchive_RateToTax turns back into index n, so the
    // two tables must be changed together. Tag 1104, for example, gives code 5 and then tax 2.
    static const uint8_t kRates[6] = {1, 2, 5, 6, 3, 4};  // tags 1102..1107
    size_t at = 0;
    while (position && at + 4 <= length) {
        const uint16_t t = static_cast<uint16_t>(position[at] | (position[at + 1] << 8));
        const size_t size = static_cast<size_t>(position[at + 2] | (position[at + 3] << 8));
        if (t >= FN_TAG_VAT_SUM_FIRST && t <= FN_TAG_VAT_SUM_LAST)
            return kRates[t - FN_TAG_VAT_SUM_FIRST];
        // The value itself is not read, so its length needs no check: one that passes the end just
        // stops the loop.
        at += 4 + size;
    }
    return 0;
}

// Fills the placeholders in braces with values from the tags. Text between them is copied
// unchanged, and an absent tag gives an empty string or a zero.
std::string PrintArchive_QrText(const char* qrTemplate, const ArchiveTag* tags, size_t count)
{
    auto find = [&](uint16_t tag) -> const ArchiveTag* {
        for (size_t i = 0; i < count; ++i)
            if (tags[i].tag == tag)
                return &tags[i];
        return nullptr;
    };
    std::string in(qrTemplate);
    std::string out;
    size_t at = 0;
    while (at < in.size()) {
        size_t open = in.find('{', at);
        if (open == std::string::npos)
            break;
        size_t close = in.find('}', open + 1);
        // An unclosed brace or a key shorter than two characters ends the substitution; the
        // remainder of the template is then copied literally after the loop.
        if (close == std::string::npos || close - open - 1 < 2)
            break;
        out += in.substr(at, open - at);
        const std::string key = in.substr(open + 1, close - open - 1);
        char buf[32];
        if (key == "RN") {
            out += trim(tagText(find(FN_TAG_KKT_REG_NUMBER), 20));
        } else if (key == "INN") {
            out += tagText(find(FN_TAG_USER_INN), 12);
        } else if (key == "FN") {
            out += tagText(find(FN_TAG_FN_NUMBER), 16);
        } else if (key == "TIME") {
            uint8_t d[DATE_RECORD_SIZE] = {0};
            UnixTimeToDate(tagNumber(find(FN_TAG_DATE_TIME)), d);
            // The remainders keep each part at two digits, so the text has a fixed form such as
            // 20240705T1430 and fits `buf`.
            std::snprintf(buf, sizeof buf, "%04u%02u%02uT%02u%02u", static_cast<unsigned>(d[2] | (d[3] << 8)),
                          static_cast<unsigned>(d[1] % 100u), static_cast<unsigned>(d[0] % 100u),
                          static_cast<unsigned>(d[4] % 100u), static_cast<unsigned>(d[5] % 100u));
            out += buf;
        } else if (key == "SUM") {
            out += moneyText(find(FN_TAG_TOTAL));
        } else if (key == "DTYPE") {
            out += std::to_string(tagNumber(find(FN_TAG_OPERATION_TYPE)) % 10);
        } else if (key == "DN") {
            out += std::to_string(tagNumber(find(FN_TAG_DOC_NUMBER)));
        } else if (key == "DH") {
            const ArchiveTag* fp = find(FN_TAG_FISCAL_SIGN);
            uint32_t sign = 0;
            if (fp && fp->length >= 6)
                sign = (static_cast<uint32_t>(fp->value[2]) << 24) | (static_cast<uint32_t>(fp->value[3]) << 16) |
                       (static_cast<uint32_t>(fp->value[4]) << 8) | fp->value[5];
            // Same bytes as the sign in printTail, but without leading zeros: 305419896 where the
            // receipt shows 0305419896.
            out += std::to_string(sign);
        } else {
            // An unknown key stays in the text together with its braces.
            out += in.substr(open, close - open + 1);
        }
        at = close + 1;
    }
    if (at < in.size())
        out += in.substr(at);
    return out;
}

// Prints the short summary of an archived document: title, the common head (date at 0, number at
// 5, sign at 9), then the fields of its type from offset 13. Storage errors are returned before
// anything is printed.
uint8_t PrintFNDoc(uint32_t number)
{
    const uint8_t ffd = GetFfdVersion();
    uint8_t type = 0, confirmed = 0;
    uint8_t data[FN_BUFFER_SIZE];
    uint16_t length = 0;
    uint32_t s = FN_GetDocArc(ffd, number, &type, &confirmed, nullptr, data, &length);
    if (s)
        return static_cast<uint8_t>(s);
    // The top bit of the type marks the long record and the other seven are the type: 0x83 is a
    // long-form receipt, type 3.
    const bool longForm = (type & 0x80) != 0;
    const uint8_t kind = static_cast<uint8_t>(type & 0x7F);
    const Bytes d{data, length};
    uint8_t r;
    const char* title = titleOf(kind);
    if (!title) {
        if ((r = CPrintF("НЕИЗВЕСТНЫЙ ТИП ДОКУМЕНТА %d\r\n", static_cast<int>(kind))) != 0)
            return r;
        // The rest of an unknown record cannot be interpreted, so the summary ends here with a cut
        // and counts as successful.
        return PrintCut(0);
    }
    if ((r = CPrint(ToCp866(title).c_str())) != 0 || (r = LineFeed()) != 0)
        return r;
    if ((r = printDateLine(d, 0)) != 0)
        return r;
    if ((r = CPrintF("ФД %lu\r\n", static_cast<unsigned long>(d.le(5, 4)))) != 0)
        return r;
    if ((r = CPrintF("ФП %010lu\r\n", static_cast<unsigned long>(d.le(9, 4)))) != 0)
        return r;
    switch (kind) {
    case 1: case 6: case 11:
        r = printRegistration(kind, d, ffd);
        break;
    case 2: case 5:
        r = CPrintF("СМЕНА %d\r\n", static_cast<int>(d.le(13, 2)));
        break;
    case 3: case 4: case 31: case 41:
        r = printReceiptSums(longForm, d);
        break;
    case 21:
        // A four-byte count at 13, then the date of the first unsent document as year, month, day
        // at 17 to 19, printed in reverse order.
        if ((r = CPrintF("НЕПЕРЕДАННЫХ ФД %d\r\n", static_cast<int>(d.le(13, 4)))) == 0)
            r = CPrintF("ФД НЕ ПЕРЕДАНЫ С %02d.%02d.%02d\r\n", static_cast<int>(d.le(19, 1)),
                        static_cast<int>(d.le(18, 1)), static_cast<int>(d.le(17, 1)));
        break;
    default:
        break;
    }
    if (r)
        return r;
    // The confirmation is fetched only for a short record; a long one ends with a line feed even
    // when it is confirmed.
    if (!longForm && confirmed)
        return printConfirmation(number);
    return LineFeed();
}

// Command handler: prints the summary of the given document or, for number 0, of every
// registration report found in the archive.
uint8_t FnPrintFNDoc()
{
    uint32_t number = 0, flags = 0;
    uint8_t r = ReadParamLong(&number, 1);
    if (r)
        return r;
    // The flags are optional: if they cannot be read they count as 0 and the paper is cut at the
    // end.
    if (ReadParamLong(&flags, 0) != 0)
        flags = 0;
    if ((r = CommandChecks(CMD_PRINT_ARCHIVE_DOC)) != 0)
        return r;
    r = PrintOn57mm ? PrintM(FONT_SMALL, true, std::string(40, '-').c_str())
                    : PrintM(0, true, std::string(44, '-').c_str());
    if (r)
        return r;
    if (number != 0) {
        if ((r = PrintFNDoc(number)) != 0)
            return r;
    } else {
        for (int i = 1; i < REGISTRATIONS_MAX; ++i) {
            uint32_t fd = 0;
            // Only the document number is requested for each registration index; PrintFNDoc then
            // reads the document itself.
            uint32_t s = FN_GetFiscInfoArc(static_cast<uint8_t>(i), nullptr, nullptr, nullptr, nullptr, nullptr,
                                           nullptr, &fd, nullptr);
            // Running out of registrations is the expected end, and the command still succeeds;
            // any other error is returned.
            if (s == ARCHIVE_NO_DATA)
                break;
            if (s)
                return static_cast<uint8_t>(s);
            if ((r = PrintFNDoc(fd)) != 0)
                return r;
        }
    }
    // Bit 0 of the flags leaves the paper uncut.
    return (flags & 0x01) ? 0 : PrintCut(0);
}

uint8_t PrintFNDoc_PrintLastDoc()
{
    uint8_t doc = 0;
    uint32_t last = 0;
    uint32_t s = FN_GetStatus(&doc, nullptr, &last);
    if (s)
        return static_cast<uint8_t>(s);
    // Refused when the storage reports a non-zero document state or has no last document; the
    // extended code gives the reason behind the plain result 1.
    if (doc != 0 || last == 0) {
        SetStatusErrorExt(EXT_NO_LAST_DOC);
        return 1;
    }
    return printDoc(last);
}

// Reprints a whole receipt from its tags in two passes over the archive. The first collects the
// single values, because the header needs data that may come anywhere in the document; the second
// prints items and agent data as they arrive. Totals, payments, taxes, QR code and tail then come
// from the table.
uint8_t printDoc(uint32_t number)
{
    PrintRecMode = 1;
    // The table is static and still holds the previous reprint, so it is emptied before the first
    // pass.
    table.count = 0;
    table.used = 0;
    uint32_t s = forEachTag(number, [](const ArchiveTag& t) -> uint32_t {
        if (isSkippedTag(t))
            return 0;
        if (table.count >= TAG_TABLE_SIZE || table.used + t.length > TAG_VALUES_SIZE) {
            CLOG(LOG_WARN, "tag %u of the reprint dropped: no room", static_cast<unsigned>(t.tag));
            return 0;
        }
        if (t.length)
            std::memcpy(table.values + table.used, t.value, t.length);
        // The stored tag points at the copy in the table, not at the read buffer, which is gone
        // once the pass ends.
        table.tags[table.count++] = ArchiveTag{t.tag, t.length, table.values + table.used};
        table.used += t.length;
        return 0;
    });
    if (s)
        return static_cast<uint8_t>(s);
    uint8_t r;
    // Tested after collecting and before the first line, so a storage error in the first pass
    // leaves no partial receipt on the paper.
    if ((r = TestPrinter()) != 0)
        return r;

    const ArchiveTag* name = table.find(FN_TAG_USER_NAME);
    const ArchiveTag* address = table.find(FN_TAG_SETTLEMENT_ADDRESS);
    // Name and address are printed as a pair; if either is missing both are left out.
    if (name && address) {
        if ((r = CPrint(tagText(name, 256).c_str())) != 0 || (r = LineFeed()) != 0 ||
            (r = CPrint(tagText(address, 256).c_str())) != 0 || (r = LineFeed()) != 0)
            return r;
    }

    uint8_t date[DATE_RECORD_SIZE] = {0};
    UnixTimeToDate(tagNumber(table.find(FN_TAG_DATE_TIME)), date);
    static const uint8_t kKinds[5] = {0, DOC_SALE, DOC_SALE_RETURN, DOC_PURCHASE, DOC_PURCHASE_RETURN};
    const uint32_t operation = tagNumber(table.find(FN_TAG_OPERATION_TYPE));
    // The range check guards the kKinds index. With kind 0 the header and the total line are
    // skipped and the extended status is set, but the remaining sections are still printed.
    const uint8_t kind = operation >= 1 && operation <= 4 ? kKinds[operation] : 0;
    if (kind != 0) {
        const std::string cashier = tagText(table.find(FN_TAG_CASHIER), 64);
        const uint16_t department = static_cast<uint16_t>(docNvr[DOCNVR_DEPARTMENT_LOW] | (docNvr[DOCNVR_DEPARTMENT_LOW + 1] << 8));
        if ((r = DPrintOpenDoc(kind, 0, cashier.c_str(), department, uint32FromFN(nvr + NVR_RECEIPT_COUNTER), date)) != 0)
            return r;
    } else {
        SetStatusErrorExt(EXT_NO_OPERATION);
    }

    // A document without the format version tag is taken as format 1.0, which changes how
    // streamingTag finds an item's rate.
    const bool format10 = table.find(FN_TAG_FFD_VERSION) == nullptr;
    uint8_t printError = 0;
    s = forEachTag(number, [&](const ArchiveTag& t) -> uint32_t {
        if (!isSkippedTag(t))
            return 0;
        // Kept apart because forEachTag returns printer and storage errors alike; the printer's
        // code is checked first below.
        printError = streamingTag(t, format10);
        return printError;
    });
    if (printError)
        return printError;
    if (s)
        return static_cast<uint8_t>(s);

    uint8_t money[8] = {0};
    if (const ArchiveTag* total = table.find(FN_TAG_TOTAL))
        tagMoney(total->value, total->length, money);
    if (kind != 0 && (r = DPrintTotal(kind, money)) != 0)
        return r;

    // Print order and payment type of each sum tag. Absent and zero sums give no line.
    static const struct { uint16_t tag; uint8_t type; } kPayments[] = {
        {FN_TAG_CASH_SUM, 0}, {FN_TAG_ELECTRONIC_SUM, 1}, {FN_TAG_PREPAYMENT_SUM, 13}, {FN_TAG_CREDIT_SUM, 14}, {FN_TAG_COUNTER_PROVISION_SUM, 15}};
    for (const auto& p : kPayments) {
        const ArchiveTag* t = table.find(p.tag);
        if (!t)
            continue;
        // `money` is reused from sum to sum; tagMoney clears all 8 bytes first, so nothing remains
        // from a longer previous value.
        tagMoney(t->value, t->length, money);
        if (nonZero(money) && (r = printPayment("", p.type, money)) != 0)
            return r;
    }

    const uint8_t taxMode = (Design[DESIGN_FLAGS] & 0x10) ? 3 : 1;
    for (uint16_t i = 0; i < 6; ++i) {
        // The six tax sum tags are consecutive, so the offset i also selects the caption in
        // TaxNamesTotal.
        const ArchiveTag* t = table.find(static_cast<uint16_t>(FN_TAG_VAT_SUM_FIRST + i));
        if (!t)
            continue;
        tagMoney(t->value, t->length, money);
        if (nonZero(money) && (r = DPrintTax(ToCp866(TaxNamesTotal[i]).c_str(), money, taxMode)) != 0)
            return r;
    }

    char qrTemplate[CONFIG_QR_TEMPLATE_WIDTH + 1] = {0};
    std::memcpy(qrTemplate, config + CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH);
    // A template of 9 characters or fewer counts as not configured, and no QR code is printed.
    if (std::strlen(qrTemplate) > 9) {
        if ((r = TestEndPrint()) != 0)
            return r;
        const std::string qr = PrintArchive_QrText(qrTemplate, table.tags, table.count);
        if ((r = PrintQrCode(qr.c_str())) != 0)
            return r;
    }
    return printTail(date);
}

// Start-up hook: hands the reprint of the last document to the document layer, which calls it
// through the registered pointer.
void PrintArchive_Init() { DocFunc_SetLastDocReprint(PrintFNDoc_PrintLastDoc); }
