// Cash documents, free text and barcodes (see doc_cash.h). Every refusal
// comes before anything is printed or saved, so a refused amount leaves the
// document and the drawer as they were.
#include "doc_cash.h"

#include "CLogHelper.h"
#include "datetime.h"
#include "designs.h"
#include "devices.h"
#include "docfunc.h"
#include "ej.h"
#include "heatprint.h"
#include "int64.h"
#include "miscfunc.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "print_fn_doc.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "status.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace {


// Carries out the host's cash amount, text, requisite and barcode commands and the automatic
// withdrawal of the whole drawer. The Fn commands test the document state, barcodes excepted, read
// their fields in order and then print. ReadParam leaves a text field in the shared buffer Param,
// so it has to be used or copied before the next read. Amounts gather in DocSum and are saved with
// the document record, while DoCashOut changes the drawer's cash in nvr at once. Printing goes
// through the print layer, which FnPrintBarcode empties before it calls the printer library
// itself.
constexpr uint16_t EXT_NOT_CASH_DOC = 17;
constexpr uint16_t EXT_NOT_SERVICE_DOC = 18;
constexpr uint16_t EXT_IN_SERVICE_DOC = 19;
constexpr uint16_t EXT_REQUISITE_INDEX = 125;
constexpr uint16_t EXT_REQUISITE_NAME = 126;
constexpr uint16_t EXT_BARCODE_WIDTH = 127;
constexpr uint16_t EXT_BARCODE_TYPE = 128;

constexpr size_t CASH_TEXT_MAX = 44;
constexpr size_t CASH_TEXT_PRINTED = 21;
constexpr uint16_t LINE_MAX = 72;
constexpr uint16_t BARCODE_DATA_MAX = 4000;
constexpr uint16_t BARCODE_WIDTH_DEFAULT = 3;
constexpr uint16_t BARCODE_HEIGHT_DEFAULT = 40;
constexpr uint16_t BARCODE_TYPE_QR = 8;
constexpr uint16_t BARCODE_TYPE_MAX = 9;
constexpr int LIB_INVALID = 3;
constexpr size_t REQUISITE_MIN_NAME = 3;

constexpr uint8_t ATR_KEPT = 0x3F;    // font and size bits the host may set
constexpr uint8_t ATR_FONT_KEEP = 15; // font code: keep the font in force
constexpr uint8_t ATR_EXTRA = 0x40;   // added to free text on configuration byte 10 bit 3
constexpr uint8_t CFG10_TEXT_EXTRA = 0x08;
constexpr uint8_t CFG11_NO_CASH_LINE = 0x40;
constexpr uint8_t CFG13_DRAWER = 0x01;
constexpr uint8_t CFG14_NO_CASH_CONTROL = 0x01;

constexpr uint8_t HEAD_ALL = 1;
constexpr uint8_t HEAD_CASH_OUT = 4;
constexpr uint8_t END_LINE_PLAIN = 0;
constexpr int DRAWER_PULSE_MS = 200;

uint8_t refuse(uint8_t code, uint16_t ext)
{
    SetStatusErrorExt(ext);
    return code;
}

bool packetMode() { return (FnGetDocFormMode() & 0x02) != 0; }

// Bits 0..5 of the host's attributes; font 15 keeps the font in force.
uint8_t maskAttributes(uint8_t attributes)
{
    attributes &= ATR_KEPT;
    // Font 15 is replaced here, so 0x2F with font 3 in force becomes 0x23; the bits 0x30 come from
    // the host.
    if ((attributes & ATR_FONT_MASK) == ATR_FONT_KEEP)
        attributes = static_cast<uint8_t>((currentAttributes & ATR_FONT_MASK) | (attributes & 0x30));
    return attributes;
}

// The design's requisite font, when it has one, replaces the font bits.
uint8_t applyRequisiteFont(uint8_t attributes)
{
    // The stored font is one above the font code, so that 0 can mean none: 1 selects code 0. The
    // other attribute bits stay.
    if (RecvPrintReFont == 0)
        return attributes;
    return static_cast<uint8_t>((attributes & ~ATR_FONT_MASK) | ((RecvPrintReFont - 1) & ATR_FONT_MASK));
}

// The attributes field: 16-bit, optional (empty is 0).
uint8_t readAttributes(uint8_t* attributes)
{
    uint16_t value = 0;
    if (uint8_t r = ReadParamUShort(&value, 0))
        return r;
    *attributes = static_cast<uint8_t>(value);
    return 0;
}

// The first name of the requisite names (k = 1..5) in the configuration.
std::string requisiteName(uint8_t k)
{
    const char* p =
        reinterpret_cast<const char*>(config + CONFIG_REQUISITE_NAMES + CONFIG_REQUISITE_NAME_WIDTH * (k - 1));
    return std::string(p, strnlen(p, CONFIG_REQUISITE_NAME_WIDTH));
}

} // namespace

// ---- Cash amounts ----

uint8_t FnCashInOut()
{
    const uint8_t state = GetDocStatus();
    if ((state & DOC_PHASE_MASK) != DOC_PHASE_ENTRY)
        return refuse(RESULT_STATE, EXT_NOT_ENTRY);

    uint16_t length = 0;
    if (uint8_t r = ReadParam(&length, 0, CASH_TEXT_MAX))
        return r;
    char text[CASH_TEXT_PRINTED + 1] = {0};
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(CASH_TEXT_PRINTED), Param);
    uint8_t amount[MONEY_SIZE] = {0};
    if (uint8_t r = ReadParamFix(amount, 1))
        return r;

    const uint8_t kind = state & DOC_KIND_MASK;
    // The withdrawals already in this document count too: with 100.00 in the drawer and 80.00 in
    // DocSum, 20.00 passes and 30.00 is refused. The configuration bit turns this control off.
    if (kind == DOC_CASH_OUT && !(config[CONFIG_CASH_OPTIONS] & CFG14_NO_CASH_CONTROL) &&
        DocGetMoney(DocSum) + DocGetMoney(amount) > DocGetMoney(nvr + NVR_CASH))
        return RESULT_NEGATIVE;
    if (kind != DOC_CASH_IN && kind != DOC_CASH_OUT)
        return refuse(RESULT_STATE, EXT_NOT_CASH_DOC);

    // A print error returns before DocSum changes, so the same amount can be sent again without
    // being counted twice.
    if (PrintRecMode) {
        if (uint8_t r = DPrintCashInOut(text, amount))
            return r;
        EPrintCashInOut(text, amount);
    }
    // The drawer total in nvr is not touched here; only the document's sum and its entry count
    // grow. The count is one byte and wraps after 255.
    DocPutMoney(DocSum, DocGetMoney(DocSum) + DocGetMoney(amount));
    docNvr[DOCNVR_PAY_COUNTS] = static_cast<uint8_t>(docNvr[DOCNVR_PAY_COUNTS] + 1);
    UpdateDocNVR();
    return 0;
}

// Each printing step runs only while r is 0. An error up to DPrintTotal leaves the counters alone;
// a later one is returned although the withdrawal is already saved, so running it again would
// record a second one of zero.
uint8_t DoCashOut(uint8_t, const char* name)
{
    uint8_t r = TestPrinter();
    if (!r)
        r = PrintHead(HEAD_ALL);
    if (!r)
        r = PrintPostHead(HEAD_CASH_OUT, name, 0);
    if (r)
        return r;
    uint8_t date[DATE_RECORD_SIZE];
    DateTime_Get(date);
    uint8_t cash[MONEY_SIZE];
    // NVR_CASH is zeroed below, and the total and the log still need the amount.
    std::memcpy(cash, nvr + NVR_CASH, MONEY_SIZE);
    if ((r = DPrintTotal(DOC_CASH_OUT, cash)) != 0)
        return r;

    // Counted before the end is printed: the cash has left the drawer.
    DocPutMoney(nvr + NVR_CASH_OUT_TOTAL, DocGetMoney(nvr + NVR_CASH_OUT_TOTAL) + DocGetMoney(cash));
    std::memset(nvr + NVR_CASH, 0, MONEY_SIZE);
    PutLE16(nvr + NVR_CASH_OUT_COUNT, static_cast<uint16_t>(GetLE16(nvr + NVR_CASH_OUT_COUNT) + 1));
    PutLE32(nvr + NVR_DOC_NUMBER, GetLE32(nvr + NVR_DOC_NUMBER) + 1);
    UpdateNVR();
    CLOG(LOG_INFO, "automatic withdrawal of %s", MoneyToStr(cash, 0));

    // NVR_CASH is 0 by now, so this line shows the drawer as empty.
    if (!(config[CONFIG_DOC_OPTIONS] & CFG11_NO_CASH_LINE))
        r = DPrintCash(nvr + NVR_CASH);
    if (!r)
        r = PrintProperties();
    if (!r)
        r = PrintEndLogo(date, END_LINE_PLAIN, GetLE16(nvr + NVR_SHIFT_NUMBER));
    if (!r)
        r = PrintCut(0);
    if (!r && (config[CONFIG_DOC_OPTIONS2] & CFG13_DRAWER))
        r = Drawer_Open(DRAWER_PULSE_MS);
    return r;
}

// ---- Free text ----

uint8_t PrintText(uint8_t attributes, const char* text)
{
    // The mask would remove ATR_EXTRA, so that bit is added after it.
    attributes = maskAttributes(attributes);
    if (config[CONFIG_PRINT_OPTIONS] & CFG10_TEXT_EXTRA)
        attributes |= ATR_EXTRA;
    if (uint8_t r = SetAtrib(attributes))
        return r;
    // A leading & is dropped and holds back the line feed: "&ABC" prints ABC and leaves the line
    // open.
    const bool lineFeed = text[0] != '&';
    const char* body = lineFeed ? text : text + 1;
    if (uint8_t r = CPrint(body))
        return r;
    if (lineFeed)
        if (uint8_t r = LineFeed())
            return r;
    EPrintRecv(attributes, lineFeed ? 1 : 0, body);
    return SetDefAtr();
}

uint8_t FnPrintText()
{
    if ((GetDocStatus() & DOC_KIND_MASK) != DOC_SERVICE)
        return refuse(RESULT_STATE, EXT_NOT_SERVICE_DOC);
    uint16_t length = 0;
    if (uint8_t r = ReadParam(&length, 0, LINE_MAX))
        return r;
    char text[LINE_MAX + 1];
    std::snprintf(text, sizeof text, "%s", Param);
    // The cast matters: CP866 letters from 0x80 up are negative in a signed char and would be
    // blanked as control characters.
    for (char* p = text; *p; ++p)
        if (static_cast<uint8_t>(*p) < 0x20)
            *p = ' ';
    uint8_t attributes = 0;
    if (uint8_t r = readAttributes(&attributes))
        return r;
    attributes = applyRequisiteFont(attributes);
    if (!packetMode())
        if (uint8_t r = TestPrinter())
            return r;
    return PrintText(attributes, text);
}

// ---- Requisite lines ----

uint8_t FnPrintRecv()
{
    const uint8_t state = GetDocStatus();
    if (state == 0)
        return refuse(RESULT_STATE, EXT_NO_DOCUMENT);
    if ((state & DOC_KIND_MASK) == DOC_SERVICE)
        return refuse(RESULT_STATE, EXT_IN_SERVICE_DOC);

    uint16_t code = 0;
    if (uint8_t r = ReadParamUShort(&code, 1))
        return r;
    // The low four bits pick the name and 0 means no name: 0x82 takes name 2.
    const uint8_t index = code & 0x0F;
    if (index > CONFIG_REQUISITE_NAME_COUNT)
        return refuse(RESULT_PARAM, EXT_REQUISITE_INDEX);
    std::string line;
    if (index) {
        line = requisiteName(index);
        if (line.size() < REQUISITE_MIN_NAME)
            return refuse(RESULT_PARAM, EXT_REQUISITE_NAME);
    }
    uint8_t attributes = 0;
    if (uint8_t r = readAttributes(&attributes))
        return r;
    // The host's bits are masked first, so the design's font wins even over font 15.
    attributes = applyRequisiteFont(maskAttributes(attributes));

    uint16_t length = 0;
    if (uint8_t r = ReadParam(&length, 0, LINE_MAX))
        return r;
    const bool lineFeed = Param[0] != '&';
    line += lineFeed ? Param : Param + 1;
    for (char& c : line)
        if (static_cast<uint8_t>(c) < 0x20)
            c = ' ';
    // Name and text share the 72 characters, so a long name costs the end of the text.
    if (line.size() > LINE_MAX)
        line.resize(LINE_MAX);

    if (!packetMode())
        if (uint8_t r = TestPrinter())
            return r;
    if (uint8_t r = PrintM(attributes, lineFeed, line.c_str()))
        return r;
    // Lines of a code without bit 7 belong in the journal, which has no
    // module here yet.
    for (int i = 0; i < 3; ++i) {
        // Up to three more lines may follow. The first empty or unreadable one ends the command
        // with success, since the lines before it are already printed.
        if (ReadParam(&length, 0, LINE_MAX) != 0 || Param[0] == '\0')
            break;
        if (uint8_t r = PrintM(attributes, true, Param))
            return r;
    }
    return 0;
}

// ---- Barcodes ----

uint8_t FnPrintBarcode()
{
    uint16_t position = 0, width = 0, height = 0, type = 0;
    if (uint8_t r = ReadParamUShort(&position, 0))
        return r;
    if (uint8_t r = ReadParamUShort(&width, 0))
        return r;
    // Zero is replaced before the range test, so 0 means 3 while 1 and 9 are refused.
    if (width == 0)
        width = BARCODE_WIDTH_DEFAULT;
    if (width < 2 || width > 8)
        return refuse(RESULT_PARAM, EXT_BARCODE_WIDTH);
    if (uint8_t r = ReadParamUShort(&height, 0))
        return r;
    if (height == 0)
        height = BARCODE_HEIGHT_DEFAULT;
    if (uint8_t r = ReadParamUShort(&type, 1))
        return r;
    if (type > BARCODE_TYPE_MAX)
        return refuse(RESULT_PARAM, EXT_BARCODE_TYPE);
    uint16_t length = 0;
    if (uint8_t r = ReadParam(&length, 1, BARCODE_DATA_MAX))
        return r;

    // The code goes past the print layer: what the layer holds goes first.
    if (flushCharBuffer() != 0)
        return PRINT_ERR_PRINTER;
    // Printing off is looked at after the checks, so bad fields are refused either way.
    if (PrintLayer_IsOff())
        return 0;
    int result;
    // Other types have their own QR call, which takes no position, width or height; type 57 gets
    // QR codes through the general call with them.
    if (type == BARCODE_TYPE_QR && nTypeKKM != 57)
        result = Heatprint_API_PrintQrCode(Param, length);
    else
        result = Heatprint_API_PrintBarCode(position, width, height, type, Param, length);
    if (result == 0)
        return 0;
    CLOG(LOG_WARN, "barcode type %u not printed: %d", static_cast<unsigned>(type), result);
    // Code 3 blames the host's fields and is a parameter error; any other failure is reported as
    // the printer's.
    if (result == LIB_INVALID)
        return refuse(RESULT_PARAM, EXT_BARCODE_TYPE);
    return PRINT_ERR_PRINTER;
}
