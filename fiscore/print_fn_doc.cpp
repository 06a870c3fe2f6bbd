// Document sections (see print_fn_doc.h). Amounts are formatted by the
// shared formatters, whose results live in static buffers: each is copied
// into a string before the next one is called. Main loop only.
#include "print_fn_doc.h"

#include "design_adapter.h"
#include "designs.h"
#include "devices.h"
#include "fn_linux.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "solum_memory_linux.h"
#include "status.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

// Prints a document section by section: head, positions, discounts, payments, totals, taxes,
// closing block and copies. Sections ask GetNewDesign which form to print: the graphic design,
// where values go as pointers into DParam and a design reference selects the blocks, or fixed text
// lines built here. The head functions load DParam through InitDParamFor before anything is
// printed, and closeBlock comes last, taking tax system and customer details from DocPrint. Device
// settings, shift and document numbers are read from the shared config, Reg and nvr memories. A
// result of 0 means go on; a nonzero one stops the section and is handed to the caller.
DocPrintState DocPrint;

namespace {

constexpr uint8_t PRINT_MODE_TILL_ONLY_BIT = 0x40;  // printer-mode byte: till number without department
constexpr uint8_t TAX_SUM_UNROUNDED_BIT = 0x08;    // configuration byte 15
constexpr uint8_t ATR_NOFIS_80 = ATR_DOUBLE_WIDTH;
constexpr uint8_t ATR_NOFIS_57 = ATR_DOUBLE_WIDTH | 1;
constexpr uint8_t ATR_TOTAL = ATR_DOUBLE_HEIGHT;
constexpr uint8_t ATR_COPY_TITLE = ATR_DOUBLE_WIDTH;
// One reference serves both the graphic closing block and the test in PrintQR for a design that
// draws the code itself.
constexpr size_t QR_REFERENCE = 116;
constexpr size_t QR_TEMPLATE_MIN = 10;

// Selects the shorter text formats by device model. This is separate from PrintOn57mm, which
// follows the paper, so neighbouring lines may depend on different tests.
bool narrowColumns() { return nTypeKKM == 59 || nTypeKKM == 60; }
bool fiscalised() { return !(Status & STATUS_NOT_FISCAL); }
bool bsoMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_BSO) != 0; }
bool automaticMode() { return (Reg[REGIST_WORK_MODE] & REG_MODE_AUTOMATIC) != 0; }
uint8_t designAttributes() { return Design[DESIGN_ATTRIBUTES]; }
uint16_t tillNumber() { return GetLE16(config + CONFIG_TILL_NUMBER); }
uint16_t shiftNumber() { return GetLE16(nvr + NVR_SHIFT_NUMBER); }

// Keeps null pointers away from %s formats and std::string constructors.
const char* safe(const char* text) { return text ? text : ""; }

// A null amount is printed as zero. The result is an own string, so a caller may hold several
// amounts at once.
std::string money(const uint8_t* amount, char c)
{
    static const uint8_t zero[8] = {};
    return MoneyToStr(amount ? amount : zero, c);
}

// A field filled to its full width has no terminating zero, so the read is bounded by the width. A
// field that starts with zero gives an empty string, which callers take as not set.
std::string recordText(const uint8_t* record, size_t offset, size_t width)
{
    const char* p = reinterpret_cast<const char*>(record + offset);
    return std::string(p, strnlen(p, width));
}

// Removes inner spaces as well as padding: "12 34 " becomes "1234".
std::string withoutSpaces(std::string text)
{
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
}

// A null amount counts as zero, so an absent sum and a zero sum are treated alike by the caller.
bool isZero(const uint8_t* amount)
{
    if (!amount)
        return true;
    for (int i = 0; i < 8; ++i)
        if (amount[i])
            return false;
    return true;
}

// Cut or padded with spaces to exactly n characters.
std::string fit(const char* text, size_t n)
{
    std::string s(safe(text));
    s.resize(n, ' ');
    return s;
}

// The text goes out with its length and not as a format, so percent signs in it are harmless and
// it is not bound to a formatted line's limits.
uint8_t printText(const std::string& text) { return CPrint(text.c_str(), static_cast<int>(text.size())); }

// Sets the listed design parameters, sends them, then prints the blocks of
// the section whose reference lies at `reference`.
uint8_t graphic(size_t reference, std::initializer_list<std::pair<uint32_t, const void*>> params)
{
    // DParam stores the bare pointers, so the values must stay alive until the blocks have been
    // printed. Parameters are sent in list order, and the first failure returns before any block
    // is printed.
    for (const auto& p : params) {
        DParam.value[p.first] = p.second;
        uint8_t r = DesignAdapter_SendParameter(p.first, &DParam);
        if (r)
            return r;
    }
    return PrintGraphDesign(DesignReference(reference));
}

uint8_t printNoFisLine() { return CPrintMF(PrintOn57mm ? ATR_NOFIS_57 : ATR_NOFIS_80, " НЕФИСКАЛЬНЫЙ РЕЖИМ\r\n"); }

// Title line of a head kind; kinds without a title print nothing.
uint8_t printTitle(uint8_t kind, const char* cashier)
{
    const char* c = safe(cashier);
    switch (kind) {
    case 1: return CPrintF(bsoMode() ? "            БСО (ПРИХОД)\r\n" : "         КАССОВЫЙ ЧЕК (ПРИХОД)\r\n");
    case 2:
        return CPrintF(bsoMode() ? "            БСО (ВОЗВРАТ ПРИХОДА)\r\n" : "     КАССОВЫЙ ЧЕК (ВОЗВРАТ ПРИХОДА)\r\n");
    case 3: return CPrintF("            ВНЕСЕНИЕ В КАССУ\r\n");
    case 4: return CPrintF("               ИНКАССАЦИЯ\r\n");
    case 5: {
        // With the shift state at 0 the stored number is printed one lower: state 0 and number 12
        // give "0011". The test for a number above 0 keeps 0 from wrapping to 65535.
        uint16_t shift = shiftNumber();
        if (nvr[NVR_SHIFT_STATE] == 0 && shift > 0)
            --shift;
        return CPrintF("      ОТЧЕТ X %05lu   СМЕНА %04u\r\n",
                       static_cast<unsigned long>(GetLE32(nvr + NVR_X_REPORT_NUMBER)), unsigned(shift));
    }
    case 6: return CPrintF("            ОТЧ. О ЗАКР. СМ.\r\n");
    case 7:
        return c[0] ? CPrintF("         ОТЧЕТ О РЕГ.\r\nКАССИР %s\r\n", c) : CPrintF("         ОТЧЕТ О РЕГ.\r\n");
    case 10:
        return c[0] ? CPrintF("        ОТЧ. О ЗАКР. ФН\r\nКАССИР %s\r\n", c) : CPrintF("        ОТЧ. О ЗАКР. ФН\r\n");
    case 11: {
        uint8_t r = CPrintF("КАССИР %s\r\n", c);
        return r ? r : CPrintF(" АВАРИЙНОЕ ЗАКРЫТИЕ СМЕНЫ %u\r\n", unsigned(shiftNumber()));
    }
    case 12: return CPrintF(" ДИАГНОСТИЧЕСКИЙ ОТЧЕТ ПО СМЕНЕ %u\r\n", unsigned(shiftNumber()));
    case 13: return CPrintF(bsoMode() ? "            БСО (РАСХОД)\r\n" : "         КАССОВЫЙ ЧЕК (РАСХОД)\r\n");
    case 14:
        return CPrintF(bsoMode() ? "            БСО (ВОЗВРАТ РАСХОДА)\r\n" : "     КАССОВЫЙ ЧЕК (ВОЗВРАТ РАСХОДА)\r\n");
    case 15: return CPrintF("           ОТЧЕТ ОБ ОТКР. СМ.\r\n");
    case 16:
        return CPrintF(bsoMode() ? "          БСО КОРРЕКЦИИ (ПРИХОД)\r\n" : "          ЧЕК КОРРЕКЦИИ (ПРИХОД)\r\n");
    case 17: return CPrintF("         ОТЧЕТ О ПЕРЕРЕГ.\r\n");
    case 18: return CPrintF("         ОТЧЕТ О РАСЧ.\r\n");
    case 19:
        return CPrintF(bsoMode() ? "          БСО КОРРЕКЦИИ (РАСХОД)\r\n" : "          ЧЕК КОРРЕКЦИИ (РАСХОД)\r\n");
    default: return 0;
    }
}

// Turns a document type into the title kind of printTitle: 2..5 become 1..4, while 6, 7 and 8
// become 13, 14 and 16. Type 0 would wrap to 255, but openDoc returns before it uses the kind.
uint8_t headKind(uint8_t type)
{
    switch (type) {
    case 6: return 13;
    case 7: return 14;
    case 8: return 16;
    default: return static_cast<uint8_t>(type - 1);
    }
}

// Differs from headKind in type 8 alone: it takes the default path to kind 7, the registration
// report title, instead of 16, the correction receipt.
uint8_t journalHeadKind(uint8_t type)
{
    switch (type) {
    case 6: return 13;
    case 7: return 14;
    default: return static_cast<uint8_t>(type - 1);
    }
}

// Design reference of the head of document types 2..7; 0 for others.
size_t typeReference(uint8_t type)
{
    // Indexed by type - 2, so type 6 takes entry 4, reference 160. DPrintTotal keeps its
    // references in the same type order.
    static const size_t refs[] = {12, 16, 20, 24, 160, 164};
    return (type >= 2 && type <= 7) ? refs[type - 2] : 0;
}

// Outside fiscal mode the mode line and a line feed come before the blocks. A type without a
// reference prints no blocks and still counts as success.
uint8_t graphicHead(uint8_t type)
{
    if (!fiscalised()) {
        uint8_t r = printNoFisLine();
        if (!r)
            r = LineFeed();
        if (r)
            return r;
    }
    size_t ref = typeReference(type);
    return ref ? PrintGraphDesign(DesignReference(ref)) : 0;
}

// Common path of receipt heads. The document type selects the graphic head and the kind selects
// the text title, so callers pass both.
uint8_t openDoc(uint8_t type, uint8_t kind, uint16_t operatorNumber, const char* operatorName, uint16_t department,
                uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber)
{
    uint8_t r = InitDParamFor(operatorNumber, operatorName, department, documentValue, date, shift, documentNumber);
    if (r)
        return r;
    // Type 0 loads the design parameters and prints nothing; the test must stay after
    // InitDParamFor for that to work.
    if (type == 0)
        return 0;
    if (GetNewDesign(nullptr))
        return graphicHead(type);
    return PrintPostHead(kind, operatorName, department);
}

uint8_t openServiceDoc(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                       uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber)
{
    uint8_t r = InitDParamFor(operatorNumber, operatorName, department, documentValue, date, shift, documentNumber);
    if (r)
        return r;
    // The text form needs no mode line of its own here, because PrintProperties prints it when the
    // device is not in fiscal mode.
    if (!GetNewDesign(nullptr))
        return PrintProperties();
    if (!fiscalised()) {
        r = printNoFisLine();
        if (!r)
            r = LineFeed();
        if (r)
            return r;
    }
    return PrintGraphDesign(DesignReference(8));
}

// Caption on the left, value on the right of one line of `width`
// characters, the gap filled with `filler`; a value that does not fit goes
// on a line of its own. A value that ends with a space (a money text's sign
// place) ends at the last column, others one column earlier.
uint8_t printEdged(const std::string& caption, const std::string& value, size_t width, char filler)
{
    // With width 44, a caption of 4 and a value of 6 characters not ending in a space, end is 43
    // and the gap is 33 fillers. A value ending in a space gets end 44, so its last visible
    // character stands in the same column as in other lines.
    size_t end = (!value.empty() && value.back() == ' ') ? width : width - 1;
    std::string line;
    // The extra 1 guarantees at least one filler between caption and value.
    if (caption.size() + 1 + value.size() <= end) {
        line = caption + std::string(end - caption.size() - value.size(), filler) + value;
    } else {
        line = caption + "\r\n";
        // The sizes are unsigned, so the comparison is needed before subtracting: a value longer
        // than the line starts at the first column instead of asking for a huge filler string.
        line += std::string(end > value.size() ? end - value.size() : 0, filler) + value;
    }
    line += "\r\n";
    return printText(line);
}

// Only a mask with exactly one known bit has a name. A combination such as 3 (1 and 2 together)
// gives an empty string, and so does 0.
std::string taxSystemName(uint8_t mask)
{
    const char* name = "";
    switch (mask) {
    case 1: name = "ОСН,"; break;
    case 2: name = "УСН доход,"; break;
    case 4: name = "УСН доход-расход,"; break;
    case 8: name = "ЕНВД,"; break;
    case 16: name = "ЕСХН,"; break;
    case 32: name = "Патент,"; break;
    default: break;
    }
    std::string text = ToCp866(name);
    // The names above carry a trailing comma, which is dropped here for printing.
    if (!text.empty() && text.back() == ',')
        text.pop_back();
    return text;
}

// The two numbers of "ФД %lu  ФП %010lu".
void readFiscalLine(const char* line, uint32_t* fd, uint32_t* fp)
{
    *fd = *fp = 0;
    // A null line leaves both numbers at 0.
    if (!line)
        return;
    uint32_t* targets[] = {fd, fp};
    const char* p = line;
    // Takes the first two runs of digits in order and skips everything else: "ФД 123  ФП
    // 0000004567" gives 123 and 4567. The captions must therefore contain no digits. If a run is
    // missing, its number is 0.
    for (uint32_t* target : targets) {
        while (*p && !(*p >= '0' && *p <= '9'))
            ++p;
        uint64_t v = 0;
        while (*p >= '0' && *p <= '9')
            v = v * 10 + static_cast<uint64_t>(*p++ - '0');
        *target = static_cast<uint32_t>(v);
    }
}

// Record order is day, month, year (low byte first), hour, minute. The functions below use this
// record when the caller passes no date.
const uint8_t NO_DATE[DATE_RECORD_SIZE] = {1, 1, 0xD0, 0x07, 0, 0, 0};  // 01.01.2000 00:00

// Builds the date, time and shift line, to which the receipt number may be added. The kind carries
// two things: the correction bit, which changes the receipt caption, and a low part that selects
// how the line is printed.
uint8_t endLine(const uint8_t* date, uint8_t kind, uint16_t shift, uint32_t receiptNumber)
{
    if (!date)
        date = NO_DATE;
    // Only two digits of the year are printed: 2024 becomes 24.
    unsigned year = static_cast<unsigned>(GetLE16(date + 2)) % 100u;
    std::string line = FormatCp866(PrintOn57mm ? "%02u.%02u.%02u %02u:%02u  СМЕНА %04u "
                                               : "%02u.%02u.%02u %02u:%02u   СМЕНА %04u  ",
                                   unsigned(date[0]), unsigned(date[1]), year, unsigned(date[4]), unsigned(date[5]),
                                   unsigned(shift));
    // The receipt caption needs a nonzero number, an open shift and fiscal mode. Callers that want
    // no caption pass 0.
    if (receiptNumber && (nvr[NVR_SHIFT_STATE] & NVR_SHIFT_OPEN_BIT) && fiscalised()) {
        const char* format;
        if (kind & END_KIND_CORRECTION)
            format = bsoMode() ? " БСО КОР. %04u " : " ЧЕК КОР. %04u ";
        else
            format = bsoMode() ? " БСО %04u " : " ЧЕК %04u ";
        line += FormatCp866(format, unsigned(receiptNumber));
    }
    // The top bit is masked off before the comparison, so it cannot change the choice. Kind 2 is
    // printed with the design's attributes, other kinds as plain text.
    uint8_t r = (kind & 0x7F) == 2 ? PrintM(designAttributes(), false, line.c_str(), static_cast<int>(line.size()))
                                   : printText(line);
    return r ? r : LineFeed();
}

// The closing block shared by receipts and the copies of receipts.
uint8_t closeBlock(uint8_t kind, const uint8_t* date, const char* fiscalLine, uint8_t flags, const uint8_t* total,
                   uint8_t documentType)
{
    uint8_t r = 0;
    // The code is printed ahead of all closing lines, and only when there is a fiscal line to take
    // its numbers from, the device is fiscalised and the caller asks for it.
    if (fiscalLine && fiscalised() && (flags & CLOSE_WITH_QR)) {
        if ((r = PrintQR(date, fiscalLine, DesignReference(QR_REFERENCE), total, documentType)) != 0)
            return r;
    }
    // The receipt's number within the shift is its distance from the document that opened the
    // shift: last document 105 and opening document 100 give 5. If the last number is not greater,
    // 0 is used instead of an unsigned wrap, and endLine then omits the caption.
    uint32_t lastFd = GetLE32(lastDocNvr + LASTDOC_FD_NUMBER);
    uint32_t shiftOpenFd = GetLE32(diagNvr + DIAG_SHIFT_OPEN_FD);
    uint32_t receiptNumber = lastFd > shiftOpenFd ? lastFd - shiftOpenFd : 0;
    // These strings are named locals because graphic() receives pointers into them, which must
    // hold until its blocks are printed.
    std::string taxName = taxSystemName(DocPrint.taxSystem);
    std::string internet = DocPrint.internet ? ToCp866("ККТ ДЛЯ ИНТЕРНЕТ") : std::string();
    std::string totalText = money(total, 0);

    if (GetNewDesign(nullptr)) {
        // The design takes the receipt number as two bytes, low byte first, so only its low 16
        // bits are sent; the text line below gets the full value.
        uint8_t receipt[2];
        PutLE16(receipt, static_cast<uint16_t>(receiptNumber));
        r = graphic(QR_REFERENCE, {{18, taxName.c_str()}, {19, internet.c_str()}, {22, total}, {29, receipt},
                                   {30, ATMNo20}});
    } else {
        // Each following step runs only while r is 0, so the first print error skips the rest of
        // the block and is returned.
        r = PrintProperties();
        if (!r && fiscalised())
            r = CPrintF("ИТОГ %s  СНО %s\r\n", totalText.c_str(), taxName.c_str());
        if (!r && automaticMode() && ATMNo20[0])
            r = CPrintF("АВТОМАТ %10s\r\n", ATMNo20);
        if (!r)
            r = PrintPaymentPlace();
        if (!r && !internet.empty()) {
            r = printText(internet);
            if (!r)
                r = LineFeed();
        }
        if (!r && !DocPrint.customer.empty())
            r = CPrintF("ПОКУПАТЕЛЬ %s\r\n", DocPrint.customer.c_str());
        if (!r && !DocPrint.customerInn.empty())
            r = CPrintF("ИНН ПОКУПАТЕЛЯ %s\r\n", DocPrint.customerInn.c_str());
        // The buyer's address is left out in autonomous mode. An '@' in it selects the e-mail
        // caption, otherwise it is printed as a telephone number. The sender's e-mail is printed
        // only together with a buyer's address.
        if (!r && !(Reg[REGIST_WORK_MODE] & REG_MODE_AUTONOMOUS) && !DocPrint.custAddress.empty()) {
            const char* address = DocPrint.custAddress.c_str();
            r = std::strchr(address, '@') ? CPrintF("ЭЛ. АДР. ПОКУПАТЕЛЯ %s\r\n", address)
                                          : CPrintF("ТЕЛ. ПОКУПАТЕЛЯ %s\r\n", address);
            std::string sender = recordText(config, CONFIG_SENDER_EMAIL, CONFIG_LINE_WIDTH);
            if (!r && !sender.empty())
                r = CPrintF("ЭЛ. АДР. ОТПРАВИТЕЛЯ %s\r\n", sender.c_str());
        }
        std::string site = recordText(config, CONFIG_TAX_SITE, CONFIG_TAX_SITE_WIDTH);
        // The tax site needs both a configured text and the caller's flag.
        if (!r && !site.empty() && (flags & CLOSE_WITH_TAX_SITE))
            r = CPrintF("САЙТ ФНС %s\r\n", site.c_str());
        if (!r)
            r = endLine(date, kind, shiftNumber(), receiptNumber);
        if (!r && fiscalLine)
            r = CPrint(fiscalLine);
    }
    // The end-of-print check runs only if everything before it succeeded; otherwise the earlier
    // error is kept.
    return r ? r : TestEndPrint();
}

} // namespace

// Indexed by the payment method. Method 0 and values of 8 and above give an empty string, never
// null, so callers may test the first character directly.
const char* StrPayType(uint8_t method)
{
    static const char* const names[] = {"",
                                        "ПРЕДОПЛАТА 100%",
                                        "ПРЕДОПЛАТА",
                                        "АВАНС",
                                        "ПОЛНЫЙ РАСЧЕТ",
                                        "ЧАСТИЧНЫЙ РАСЧЕТ И КРЕДИТ",
                                        "ПЕРЕДАЧА В КРЕДИТ",
                                        "ОПЛАТА КРЕДИТА"};
    return method < sizeof names / sizeof names[0] ? names[method] : "";
}

// ---- Head ----

uint8_t DPrintOpenDoc(uint8_t documentType, uint16_t operatorNumber, const char* operatorName, uint16_t department,
                      uint32_t documentValue, const uint8_t* date)
{
    // The live form takes shift and document number from nvr at the moment of printing, so it must
    // run while they still describe this document.
    return openDoc(documentType, headKind(documentType), operatorNumber, operatorName, department, documentValue,
                   date, shiftNumber(), GetLE32(nvr + NVR_DOC_NUMBER));
}

// Same path as DPrintOpenDoc, but shift and document number come from the caller, so an earlier
// document can be printed with its own numbers. Titles follow journalHeadKind.
uint8_t DEPrintOpenDoc(uint8_t documentType, uint16_t operatorNumber, const char* operatorName,
                       uint16_t department, uint32_t documentValue, const uint8_t* date, uint16_t shift,
                       uint32_t documentNumber)
{
    return openDoc(documentType, journalHeadKind(documentType), operatorNumber, operatorName, department,
                   documentValue, date, shift, documentNumber);
}

uint8_t DPrintOpenServiceDoc(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                             uint32_t documentValue, const uint8_t* date)
{
    return openServiceDoc(operatorNumber, operatorName, department, documentValue, date, shiftNumber(),
                          GetLE32(nvr + NVR_DOC_NUMBER));
}

// Counterpart of DPrintOpenServiceDoc with shift and document number given by the caller instead
// of read from nvr.
uint8_t DEPrintOpenServiceDoc(uint16_t operatorNumber, const char* operatorName, uint16_t department,
                              uint32_t documentValue, const uint8_t* date, uint16_t shift, uint32_t documentNumber)
{
    return openServiceDoc(operatorNumber, operatorName, department, documentValue, date, shift, documentNumber);
}

// Prints the title for the kind, then the till and cashier line that belongs to it. A null cashier
// is treated as an empty name.
uint8_t PrintPostHead(uint8_t kind, const char* cashier, uint16_t department)
{
    uint8_t r = printTitle(kind, cashier);
    if (r)
        return r;
    const char* c = safe(cashier);
    const bool automatic = automaticMode();
    const bool modeTillOnly = (config[CONFIG_PRINT_OPTIONS] & PRINT_MODE_TILL_ONLY_BIT) != 0;
    switch (kind) {
    // These kinds show the cashier alone, and nothing at all in automatic mode, where the title is
    // the whole head.
    case 5: case 6: case 15: case 16: case 17: case 19:
        return automatic ? 0 : CPrintF("КАССИР %s\r\n", c);
    case 1: case 2: case 13: case 14:
        if (narrowColumns() && c[0])
            return CPrintF("КАССИР %s\r\n", c);
        // This part has no line end; the cashier part below completes the line. Till 7 with
        // department 2 prints "КАССА 0007.02", or "КАССА 0007" when the option bit hides the
        // department.
        r = modeTillOnly ? CPrintF("КАССА %04u", unsigned(tillNumber()))
                         : CPrintF("КАССА %04u.%02u", unsigned(tillNumber()), unsigned(department));
        if (r)
            return r;
        // Without a cashier in automatic mode only the line end is still owed.
        if (automatic && !c[0])
            return LineFeed();
        return CPrintF(" КАССИР %s\r\n", c);
    case 3: case 4:
        if (narrowColumns() && automatic)
            return CPrintF("КАССИР %s\r\n", c);
        if (automatic)
            return CPrintF("КАССА %04u", unsigned(tillNumber()));
        return CPrintF("КАССА %04u КАССИР %s\r\n", unsigned(tillNumber()), c);
    // Kinds 7, 10 and 11 already show the cashier within their title, so no second line is added
    // for them.
    default:
        return 0;
    }
}

uint8_t PrintProperties()
{
    // Padding spaces are removed first so that the width in the format aligns the number itself to
    // the right.
    std::string serial = withoutSpaces(SerialNum);
    uint8_t r = CPrintF(PrintOn57mm ? "ЗН ККТ %10s ФН %16s\r\n" : "ЗН ККТ %10s       ФН %16s\r\n", serial.c_str(),
                        FN_No);
    if (r)
        return r;
    // Outside fiscal mode the mode line takes the place of the registration number and INN, and
    // the section ends there.
    if (!fiscalised())
        return printNoFisLine();
    std::string inn = withoutSpaces(Inn);
    return CPrintF(PrintOn57mm ? "РН ККТ %16s\r\nИНН %12s\r\n" : "РН ККТ %16s ИНН    %12s\r\n", RegNo, inn.c_str());
}

uint8_t PrintNoFis() { return printNoFisLine(); }

// ---- Body ----

uint8_t DPrintPosition(const char* name, const char* secondText, const uint8_t* price, const uint8_t* quantity,
                       const uint8_t* sum, const PositionPrintData* data)
{
    // No tax name and no tax flags: the amounts line takes its form without a tax column and no
    // tax line follows.
    return DPrintPositionAndTax(name, secondText, price, quantity, sum, nullptr, nullptr, 0, data);
}

uint8_t DPrintPositionAndTax(const char* name, const char* secondText, const uint8_t* price,
                             const uint8_t* quantity, const uint8_t* sum, const char* taxName,
                             const uint8_t* taxSum, uint8_t taxFlags, const PositionPrintData* data)
{
    // The graphic design receives just these five values. Tax and the additional position data are
    // used by the text layouts only.
    if (GetNewDesign(nullptr))
        return graphic(28, {{18, name}, {19, secondText}, {20, price}, {21, quantity}, {22, sum}});
    return OldPosDesign(CurrentDesign, name, secondText, price, quantity, sum, taxName, taxSum, taxFlags, data);
}

// Text form of a position, printed in fixed order: name and amounts, payment method and marking
// tags, origin, extra text, agent lines, tax, excise. Null price, quantity or sum print as zero,
// and data may be null when there is nothing to add.
uint8_t OldPosDesign(uint8_t layout, const char* name, const char* secondText, const uint8_t* price,
                     const uint8_t* quantity, const uint8_t* sum, const char* taxName, const uint8_t* taxSum,
                     uint8_t taxFlags, const PositionPrintData* data)
{
    static const uint8_t zero[8] = {};
    std::string priceText = FixToStr(price ? price : zero);
    std::string qtyText = QtyToStr2(quantity ? quantity : zero);
    std::string sumText = money(sum, 0);
    std::string line = safe(name);
    // With letterTax set the name is enclosed in angle brackets, so "ABC" becomes "<ABC>".
    if (DocPrint.letterTax)
        line = "<" + line + ">";
    uint8_t r;
    // Layout 2 puts the second text in a fixed column on the amounts line. Both forms fill 56
    // characters: 29 + 9 + 8 + 10 on 57 mm paper, 44 + 12 otherwise. fit() cuts a longer text so
    // that the amounts stay in their columns.
    if (layout == 2) {
        if ((r = SetAtrib(1)) != 0)
            return r;
        if (PrintOn57mm)
            r = CPrintF("%s%9s%8s%10s\r\n", fit(secondText, 29).c_str(), priceText.c_str(), qtyText.c_str(),
                        sumText.c_str());
        else
            r = CPrintF("%s%12s\r\n", fit(secondText, 44).c_str(), sumText.c_str());
        if (r)
            return r;
    } else {
        if (secondText && secondText[0])
            line += std::string(" ") + secondText;
        if (!line.empty() && (r = PrintM(designAttributes(), true, line.c_str(), static_cast<int>(line.size()))) != 0)
            return r;
        // The name may have been printed with the design's attributes, so the attribute is set
        // again before the columns of amounts.
        if ((r = SetAtrib(0)) != 0)
            return r;
        if (taxName && taxName[0])
            r = CPrintF(" %-10s %10s%6s%13s\r\n", taxName, priceText.c_str(), qtyText.c_str(), sumText.c_str());
        else
            r = CPrintF(narrowColumns() ? "     %12s  %10s%13s\r\n" : "     %12s  %10s%15s\r\n", priceText.c_str(),
                        qtyText.c_str(), sumText.c_str());
        if (r)
            return r;
    }

    if (data) {
        std::string tags;
        // Full payment (4) and an unset method (0) print no tag, and a method without a name is
        // skipped too. Method 3, for example, adds "АВАНС ".
        if (data->method != 0 && data->method != 4 && StrPayType(data->method)[0])
            tags += ToCp866(StrPayType(data->method)) + " ";
        // DPrintItemCode tests the same marking kinds; a change to the set has to be made in both
        // places.
        if (data->hasMarkingCode && (data->markingKind == 197 || data->markingKind == 'D' || data->markingKind == 'R'))
            tags += "[M] ";
        if (!tags.empty() && (r = CPrintF("%s\r\n", tags.c_str())) != 0)
            return r;

        std::string country = data->countryCode;
        // A country code made only of spaces becomes empty here and so prints no origin line.
        while (!country.empty() && country.back() == ' ')
            country.pop_back();
        std::string origin;
        if (!country.empty())
            origin = ToCp866("КОД СТРАНЫ ") + country;
        // Country and declaration share one line; the separating space is added only when both are
        // present.
        if (!data->declaration.empty()) {
            if (!origin.empty())
                origin += " ";
            origin += ToCp866("ДЕКЛАРАЦИЯ ") + data->declaration;
        }
        if (!origin.empty() && (r = CPrintF("%s\r\n", origin.c_str())) != 0)
            return r;
        if (!data->extraText.empty() && (r = CPrintF("%s\n", data->extraText.c_str())) != 0)
            return r;
        if (!data->agentLines.empty() && (r = printText(data->agentLines)) != 0)
            return r;
    }

    if (taxName && taxName[0] && taxFlags) {
        // Rounding is done on a copy, so the caller's tax sum stays exact for its own further use.
        // A null sum is printed as zero.
        uint8_t rounded[8] = {};
        if (taxSum)
            Int64MOV(rounded, taxSum);
        // The configuration bit switches rounding off; when it is clear the copy is rounded before
        // printing.
        if (!(config[CONFIG_TAX_OPTIONS] & TAX_SUM_UNROUNDED_BIT))
            FixRound(rounded, 2);
        if ((r = DPrintTax(taxName, rounded, taxFlags)) != 0)
            return r;
    }
    if (data && !isZero(data->exciseSum))
        return CPrintF("АКЦИЗ %s\r\n", money(data->exciseSum, 0).c_str());
    return 0;
}

uint8_t DPrintDiscount(bool selector, bool bySum, const char* name, const uint8_t* percent, const uint8_t* sum)
{
    if (GetNewDesign(nullptr)) {
        // Four graphic references: selector set gives 36 by sum and 44 by percent, selector clear
        // gives 52 and 56. The text form ignores the selector.
        size_t ref = selector ? (bySum ? 36 : 44) : (bySum ? 52 : 56);
        return graphic(ref, {{18, name}, {23, percent}, {22, sum}});
    }
    return OldDiscountDesign(bySum, name, percent, sum);
}

uint8_t OldDiscountDesign(bool bySum, const char* name, const uint8_t* percent, const uint8_t* sum)
{
    uint8_t r = 0;
    if (name && name[0] && (r = CPrintF("%s\r\n", name)) != 0)
        return r;
    std::string sumText = money(sum, '-');
    // A discount by sum shows no percentage, so percent is not looked at on this path and may be
    // null.
    if (bySum)
        return CPrintF("СКИДКА         НА СУММУ    %17s\r\n", sumText.c_str());
    static const uint8_t zero[8] = {};
    std::string percentText = PercentToStr(percent ? percent : zero, '-');
    return CPrintF("СКИДКА         %8s    %17s\r\n", percentText.c_str(), sumText.c_str());
}

uint8_t DPrintSubTotal(const uint8_t* subtotal)
{
    // Parameter 18 is set to null on purpose: DParam keeps its pointers between sections, and a
    // name set by an earlier position or discount would otherwise remain there.
    if (GetNewDesign(nullptr))
        return graphic(84, {{18, nullptr}, {22, subtotal}});
    std::string text = money(subtotal, 0);
    return CPrintF(narrowColumns() ? "       ИТОГО     %15s\r\n" : "                  ИТОГО    %17s\r\n", text.c_str());
}

uint8_t DPrintPayment(const char* name, const char* paymentName, const uint8_t* sum)
{
    if (GetNewDesign(nullptr))
        return graphic(88, {{18, name}, {19, paymentName}, {22, sum}});
    return OldPaymentDesign(name, paymentName, sum);
}

uint8_t OldPaymentDesign(const char* name, const char* paymentName, const uint8_t* sum)
{
    uint8_t r;
    if (name && name[0] && (r = PrintM(designAttributes(), true, name)) != 0)
        return r;
    // The name has its own line above; here only the payment's caption and sum share one, with the
    // line width and filler chosen by paper.
    return printEdged(safe(paymentName), money(sum, 0), PrintOn57mm ? 42 : 44, PrintOn57mm ? '*' : ',');
}

uint8_t DPrintOdd(const uint8_t* change)
{
    if (GetNewDesign(nullptr))
        return graphic(92, {{22, change}});
    return CPrintF("                  СДАЧА    %17s\r\n", money(change, 0).c_str());
}

// Types outside 2..8 print nothing in the text form and return 0.
uint8_t DPrintTotal(uint8_t documentType, const uint8_t* total)
{
    if (GetNewDesign(nullptr)) {
        static const size_t refs[] = {96, 100, 104, 108, 168, 172};
        // Type 8 has no graphic reference, so it falls through to the text line even in the
        // graphic design.
        if (documentType >= 2 && documentType <= 7)
            return graphic(refs[documentType - 2], {{22, total}});
    }
    std::string amount = money(total, 0);
    const char* a = amount.c_str();
    if (narrowColumns()) {
        switch (documentType) {
        case 2: return CPrintMF(ATR_TOTAL, " ИТОГО К ОПЛАТЕ  %15s\r\n", a);
        case 3: return CPrintMF(ATR_TOTAL, " ИТОГО ВОЗВРАТ   %15s\r\n", a);
        case 4: return CPrintMF(ATR_TOTAL, " ИТОГО ВНЕСЕНО   %15s\r\n", a);
        case 5: return CPrintMF(ATR_TOTAL, " ИТОГО ИЗЪЯТО    %15s\r\n", a);
        case 6: return CPrintMF(ATR_TOTAL, " ИТОГО К ВЫПЛАТЕ %15s\r\n", a);
        case 7: {
            // The caption with its spaces takes 23 characters, and CP866 uses one byte for each,
            // so size() counts columns. An amount of 11 characters gives 34 and stays on the line;
            // one of 12 gives 35 and moves to a line of its own.
            std::string line = FormatCp866(" ИТОГО ВОЗВРАТ ВЫПЛАТЫ %9s", a);
            if (line.size() < 35)
                return CPrintMF(ATR_TOTAL, "%s\r\n", line.c_str());
            uint8_t r = CPrintMF(ATR_TOTAL, " ИТОГО ВОЗВРАТ ВЫПЛАТЫ\r\n");
            return r ? r : CPrintMF(ATR_TOTAL, "%32s\r\n", a);
        }
        case 8: return CPrintMF(ATR_TOTAL, " ИТОГ            %15s\r\n", a);
        default: return 0;
        }
    }
    switch (documentType) {
    case 2: return CPrintMF(ATR_TOTAL, "         ИТОГО К ОПЛАТЕ    %17s\r\n", a);
    case 3: return CPrintMF(ATR_TOTAL, "         ИТОГО ВОЗВРАТ     %17s\r\n", a);
    case 4: return CPrintMF(ATR_TOTAL, "          ИТОГО ВНЕСЕНО    %17s\r\n", a);
    case 5: return CPrintMF(ATR_TOTAL, "           ИТОГО ИЗЪЯТО    %17s\r\n", a);
    case 6: return CPrintMF(ATR_TOTAL, "        ИТОГО К ВЫПЛАТЕ    %17s\r\n", a);
    case 7: return CPrintMF(ATR_TOTAL, "  ИТОГО ВОЗВРАТ ВЫПЛАТЫ    %17s\r\n", a);
    case 8: return CPrintMF(ATR_TOTAL, "  ИТОГ                     %17s\r\n", a);
    default: return 0;
    }
}

uint8_t DPrintCashInOut(const char* name, const uint8_t* sum)
{
    if (GetNewDesign(nullptr))
        return graphic(112, {{18, name}, {22, sum}});
    std::string amount = money(sum, ' ');
    return CPrintF(narrowColumns() ? "  %21s    %15s\r\n" : "  %21s    %17s\r\n", safe(name), amount.c_str());
}

uint8_t DPrintTaxGroup(const char* text)
{
    if (GetNewDesign(nullptr))
        return graphic(128, {{18, text}});
    return PrintM(designAttributes(), true, safe(text));
}

uint8_t DPrintTax(const char* taxName, const uint8_t* taxSum, uint8_t flags)
{
    if (GetNewDesign(nullptr))
        return graphic(132, {{18, taxName}, {22, taxSum}});
    // In the text form a tax without a name is skipped. The graphic branch above sends it as it
    // is.
    if (!taxName || !taxName[0])
        return 0;
    std::string amount = money(taxSum, ' ');
    const bool narrow = narrowColumns();
    // TAX_TOTAL is tested first and wins if both flags are set. With neither flag only the tax
    // name is printed, without the sum.
    if (flags & TAX_TOTAL)
        return CPrintF(narrow ? " %-22s   %15s\r\n" : " %-22s   %17s\r\n", taxName, amount.c_str());
    if (flags & TAX_WITH_SUM)
        return CPrintF(narrow ? "%-23s    %15s\r\n" : "%-23s    %17s\r\n", taxName, amount.c_str());
    return CPrintF(narrow ? "%41s\r\n" : "%-23s\r\n", taxName);
}

uint8_t DPrintCash(const uint8_t* cash)
{
    if (GetNewDesign(nullptr))
        return graphic(136, {{22, cash}});
    std::string amount = money(cash, 0);
    return CPrintF(narrowColumns() ? "          СУММА В КАССЕ    %15s\r\n" : "          СУММА В КАССЕ    %17s\r\n",
                   amount.c_str());
}

uint8_t DPrintAnnulDoc(const uint8_t* date)
{
    uint8_t r;
    if (GetNewDesign(nullptr)) {
        r = PrintGraphDesign(DesignReference(124));
    } else {
        r = PrintProperties();
        if (!r)
            r = CPrintWaring(bsoMode() ? "  БСО АННУЛИРОВАН\r\n" : "  ЧЕК АННУЛИРОВАН\r\n");
    }
    // Kind 0 and receipt number 0 give a plain date and shift line without a receipt caption, in
    // both designs.
    return r ? r : PrintEndLogo2(date, 0, 0);
}

uint8_t DPrintItemCode(uint8_t markingKind, const char* code)
{
    if (code && code[0] && (markingKind == 197 || markingKind == 'D' || markingKind == 'R'))
        return CPrintF("[M]\n");
    return 0;
}

uint8_t PrintPaymentPlace()
{
    std::string place = recordText(config, CONFIG_SETTLEMENT_PLACE, CONFIG_SETTLEMENT_PLACE_WIDTH);
    if (place.empty())
        return 0;
    // The place may be longer than a formatted line: printed as it is.
    uint8_t r = CPrintF("МЕСТО РАСЧЕТОВ ");
    if (!r)
        r = printText(place);
    return r ? r : LineFeed();
}

// ---- Closing ----

uint8_t DPrintCloseDoc(uint8_t kind, const uint8_t* date, const char* fiscalLine, uint8_t flags)
{
    // Total and document type come from docNvr, the type from the low four bits of the state byte,
    // so the document must still be there when this is called.
    return closeBlock(kind, date, fiscalLine, flags, docNvr + DOCNVR_TOTAL, docNvr[DOCNVR_STATE] & 0x0F);
}

uint8_t DPrintCloseCashDoc(const uint8_t* date)
{
    if (GetNewDesign(nullptr))
        return PrintGraphDesign(DesignReference(120));
    return PrintEndLogo2(date, 0, 0);
}

// With number 0 this closes an ordinary service document. Otherwise the number names an archived
// document, whose date, numbers, sign and total are read back and printed through the same
// closeBlock as a live receipt.
uint8_t DPrintCloseServiceDoc(const uint8_t* date, uint32_t copyFiscalNumber)
{
    if (copyFiscalNumber == 0) {
        if (GetNewDesign(nullptr))
            return PrintGraphDesign(DesignReference(144));
        // On narrow devices the text form has no end line here.
        if (narrowColumns())
            return 0;
        return PrintEndLogo2(date, 2, 0);
    }
    // A copy of a fiscal receipt ends with the receipt's own fiscal data.
    uint8_t type = 0, confirmed = 0;
    uint8_t data[1024];
    uint16_t length = 0;
    uint32_t fn = FN_GetDocArc(0, copyFiscalNumber, &type, &confirmed, nullptr, data, &length);
    if (fn)
        return static_cast<uint8_t>(fn);
    // The fields read below end at byte 18 (the total starts at 14 and takes 5 bytes), so a
    // shorter record is refused before any of them is used.
    if (length < 19)
        return 3;
    // The archive stores year, month, day, hour, minute, with the year counted from 2000; the
    // print record wants day and month first and a two-byte year. Bytes 24, 3, 15 become day 15,
    // month 3, year 2024.
    uint8_t archived[DATE_RECORD_SIZE] = {data[2], data[1], 0, 0, data[3], data[4], 0};
    PutLE16(archived + 2, static_cast<uint16_t>(2000 + data[0]));
    uint32_t fd = GetLE32(data + 5);
    uint32_t fiscalSign = GetLE32(data + 9);
    // Operation types 1..4 become document types 2, 3, 6 and 7; 0 and anything above 4 are treated
    // as 2. BuildQrText maps them back for the DTYPE field.
    static const uint8_t opTypes[] = {2, 2, 3, 6, 7};
    uint8_t documentType = data[13] <= 4 ? opTypes[data[13]] : 2;
    uint8_t total[8] = {};
    ValueFnToMoney(total, data + 14, 5);
    if (GetNewDesign(nullptr))
        return PrintGraphDesign(DesignReference(156));
    // The line is both printed and parsed: PrintQR takes the two numbers out of it with
    // readFiscalLine, so their order must stay document number first, fiscal sign second.
    std::string fiscalLine =
        FormatCp866("ФД %lu  ФП %010lu\r\n", static_cast<unsigned long>(fd), static_cast<unsigned long>(fiscalSign));
    uint8_t savedLastDoc[LAST_DOC_NVR_SIZE];
    // The last-document record is saved and put back around the closing block, whether or not
    // printing succeeds, so a copy leaves it unchanged.
    std::memcpy(savedLastDoc, lastDocNvr, sizeof savedLastDoc);
    uint8_t r = closeBlock(2, archived, fiscalLine.c_str(), CLOSE_WITH_QR, total, documentType);
    std::memcpy(lastDocNvr, savedLastDoc, sizeof savedLastDoc);
    return r;
}

uint8_t PrintEndLogo2(const uint8_t* date, uint8_t kind, uint32_t receiptNumber)
{
    return endLine(date, kind, shiftNumber(), receiptNumber);
}

// Takes the shift from the caller, where PrintEndLogo2 uses the current one, and never shows a
// receipt number.
uint8_t PrintEndLogo(const uint8_t* date, uint8_t kind, uint16_t shift) { return endLine(date, kind, shift, 0); }

std::string BuildQrText(const uint8_t* date, uint32_t fdNumber, uint32_t fiscalSign, const uint8_t* total,
                        uint8_t documentType)
{
    if (!date)
        date = NO_DATE;
    std::string tpl = recordText(config, CONFIG_QR_TEMPLATE, CONFIG_QR_TEMPLATE_WIDTH);
    // A template under 10 characters counts as not configured. The empty result makes PrintQR
    // print nothing and report success.
    if (tpl.size() < QR_TEMPLATE_MIN)
        return std::string();
    std::string out;
    size_t i = 0;
    while (i < tpl.size()) {
        if (tpl[i] != '{') {
            out += tpl[i++];
            continue;
        }
        // Keys have at least two letters, so the search starts three characters after the opening
        // brace: in "{RN}" that is exactly the closing one. The size test keeps the search from
        // starting past the end of the template.
        size_t close = tpl.size() > i + 3 ? tpl.find('}', i + 3) : std::string::npos;
        if (close == std::string::npos) {
            out += tpl.substr(i);  // the rest stays as it is
            break;
        }
        std::string key = tpl.substr(i + 1, close - i - 1);
        char number[32];
        if (key == "RN") {
            out += withoutSpaces(RegNo);
        } else if (key == "INN") {
            out += withoutSpaces(Inn);
        } else if (key == "FN") {
            out += withoutSpaces(FN_No);
        } else if (key == "TIME") {
            // The remainders hold each part to its width even for a damaged date, so the text fits
            // the buffer. 5 March 2024, 14:07 gives "20240305T1407".
            std::snprintf(number, sizeof number, "%04u%02u%02uT%02u%02u", unsigned(GetLE16(date + 2)) % 10000u,
                          date[1] % 100u, date[0] % 100u, date[4] % 100u, date[5] % 100u);
            out += number;
        } else if (key == "SUM") {
            std::string sum = money(total, 0);
            // The formatted amount may carry padding and an equals sign meant for paper; only the
            // remaining characters go into the code.
            for (char c : sum)
                if (c != ' ' && c != '=')
                    out += c;
        } else if (key == "DTYPE") {
            // Document types 3, 6 and 7 become 2, 3 and 4; all others, including 2, become 1.
            out += documentType == 3 ? "2" : documentType == 6 ? "3" : documentType == 7 ? "4" : "1";
        } else if (key == "DN") {
            std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(fdNumber));
            out += number;
        } else if (key == "DH") {
            // No leading zeros here, unlike the printed line: a sign printed as 0000004567 is
            // encoded as 4567.
            std::snprintf(number, sizeof number, "%lu", static_cast<unsigned long>(fiscalSign));
            out += number;
        }
        // an unknown key goes with its braces
        i = close + 1;
    }
    return out;
}

uint8_t PrintQR(const uint8_t* date, const char* fiscalLine, uint32_t designRange, const uint8_t* total,
                uint8_t documentType)
{
    uint32_t fd = 0, fiscalSign = 0;
    readFiscalLine(fiscalLine, &fd, &fiscalSign);
    std::string text = BuildQrText(date, fd, fiscalSign, total, documentType);
    // No usable template is not an error: the receipt goes on without a code.
    if (text.empty())
        return 0;
    // If the design has its own place for the code, the text is sent as parameter 40 instead of
    // being printed directly. The pointer is cleared afterwards because text is a local string
    // that ends with this function.
    if (IsDesignLogo(designRange)) {
        DParam.value[40] = text.c_str();
        uint8_t r = DesignAdapter_SendParameter(40, &DParam);
        DParam.value[40] = nullptr;
        return r;
    }
    return PrintQrCode(text.c_str(), static_cast<int>(text.size()));
}

// ---- Copies ----

namespace {

uint8_t printExtraHeaderLines()
{
    for (size_t i = 0; i < EXTRA_HEADER_LINE_COUNT; ++i) {
        std::string line = recordText(Extra, EXTRA_HEADER_LINES + EXTRA_LINE_WIDTH * i, EXTRA_LINE_WIDTH);
        // Empty lines are skipped and leave no gap; the remaining ones keep their order.
        if (line.empty())
            continue;
        uint8_t r = PrintM(designAttributes(), true, line.c_str(), static_cast<int>(line.size()));
        if (r)
            return r;
    }
    return 0;
}

// Only the four receipt types have a title on a copy. Others get kind 0, for which printTitle
// prints nothing.
uint8_t copyKind(uint8_t type)
{
    switch (type) {
    case 2: return 1;
    case 3: return 2;
    case 6: return 13;
    case 7: return 14;
    default: return 0;
    }
}

} // namespace

// Text form of a copy's head: the common head, extra header lines, the copy mark, the receipt
// title, then one till and cashier line. The first error ends it.
uint8_t PrintDocCopy(uint8_t documentType, const char* cashier, uint16_t department)
{
    uint8_t r = PrintHead(1);
    if (!r)
        r = printExtraHeaderLines();
    if (!r)
        r = CPrintMF(ATR_COPY_TITLE, bsoMode() ? " *** КОПИЯ БСО ***\n" : " *** КОПИЯ ЧЕКА ***\n");
    if (!r)
        r = printTitle(copyKind(documentType), cashier);
    if (r)
        return r;
    const char* c = safe(cashier);
    unsigned till = tillNumber();
    // Narrow devices show the cashier alone, without till or department.
    if (narrowColumns())
        return CPrintF("КАССИР %s\r\n", c);
    const bool automatic = automaticMode();
    // With the option bit clear the department follows the till number, as in PrintPostHead; the
    // cashier is left out in automatic mode.
    if (!(config[CONFIG_PRINT_OPTIONS] & PRINT_MODE_TILL_ONLY_BIT))
        return automatic ? CPrintF("КАССА %04u.%02u\r\n", till, unsigned(department))
                         : CPrintF("КАССА %04u.%02u КАССИР %s\r\n", till, unsigned(department), c);
    return automatic ? CPrintF("КАССА %04u", till) : CPrintF("КАССА %04u КАССИР %s\r\n", till, c);
}

uint8_t DPrintOpenDocCopy(uint8_t documentType, uint16_t operatorNumber, const char* cashier, uint16_t department,
                          uint32_t documentNumber, const uint8_t* date, uint32_t documentValue)
{
    // Parameters are loaded before the design is chosen, so both forms start from the copied
    // document's number, value and date. The shift is the current one.
    uint8_t r = InitDParamFor(operatorNumber, cashier, department, documentValue, date, shiftNumber(),
                              documentNumber);
    if (r)
        return r;
    if (!GetNewDesign(nullptr))
        return PrintDocCopy(documentType, cashier, department);
    r = PrintHead(1);
    if (!r)
        r = printExtraHeaderLines();
    if (!r)
        r = PrintGraphDesign(DesignReference(148));
    // The blocks of reference 148 come first, then the head that an original of this type has.
    // Types outside 2..7 have no such head and end after the first part.
    size_t ref = typeReference(documentType);
    if (!r && ref)
        r = PrintGraphDesign(DesignReference(ref));
    return r;
}
