// The Printer's document buffer, its loads and print_buffer: the document
// goes to the fiscal core as one service document, item by item, line by
// line, and each item is mirrored to the test server as a PRINTER event.
#include "printer.h"

#include "EncodeConvertor.h"
#include "bios.h"
#include "bsp.h"
#include "convert.h"
#include "fcclient/fclib.h"
#include "filesvo.h"
#include "fiscal_doc_db.h"
#include "heatprint/heatprint_API.h"
#include "json_dump.h"
#include "keypad.h"
#include "lcd.h"
#include "logstore/logstore.h"
#include "tax.h"
#include "varno_test_api.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <nlohmann/json.hpp>

namespace {

// The printer library's font, as last sent to it.
struct CurrentFont {
    int32_t font;
    uint8_t doubleHeight, doubleWidth, underline, strikeout, invert, spare;
};
CurrentFont currentFont = {2, 0, 0, 0, 0, 0, 0};

}  // namespace

// testServer may be null, which turns off the mirroring in print_buffer. scratch_ gets exactly
// PRINTER_BUF_SIZE bytes, and the loaders test lengths against that constant, so the two must stay
// equal.
Printer::Printer(std::shared_ptr<VARNO_TEST_API> testServer)
    : testServer_(std::move(testServer)),
      taxes_(std::make_shared<Taxes>()),
      files_(std::make_unique<FilesVO>()),
      convert_(std::make_unique<Convert>()),
      scratch_(PRINTER_BUF_SIZE, 0)
{
    bios_ = std::make_shared<BIOS>();
    doc_buffer.clear();
    FiscalDocDb::instance();
    currentFont = {1, 0, 0, 0, 0, 0, 0};
    // The printer may be absent or busy: the fiscal core sets fonts per line anyway.
    (void)Heatprint_API_SetFontAttributes(currentFont.font, currentFont.doubleHeight, currentFont.doubleWidth,
                                          currentFont.underline, currentFont.strikeout, currentFont.invert, 0);
}

Printer::~Printer()
{
    bios_.reset();
}

// A null taxes_ makes getCashlessName return an empty string, which then also reaches the card
// heading of the X and Z report.
void Printer::setTaxes(std::shared_ptr<Taxes> taxes) { taxes_ = std::move(taxes); }

// Ownership moves in. With a null convert_ the technical report, the X and Z report and the
// pre-checks log an error and print nothing.
void Printer::setConvert(std::unique_ptr<Convert> convert) { convert_ = std::move(convert); }

void Printer::user_init(const Users::User* user)
{
    if (!user)
        return;
    fiscal_data.cashier_name = user->name;
    fiscal_data.cashier_inn = user->inn;
}

Requisites Printer::getReqToPrint() const { return requisites_; }

// ---- building ----

void Printer::printer_push_doc_string(const char* text, int len)
{
    if (!text || len <= 0)
        return;
    // Text normally joins the last item and takes its font. With no item yet, such as after
    // print_buffer has cleared the list, one is opened in FONT_SMALL.
    if (doc_buffer.empty()) {
        fiscal_doc first;
        first.font = FONT_SMALL;
        first.text.assign(text, strnlen(text, static_cast<size_t>(len)));
        doc_buffer.push_back(first);
        return;
    }
    doc_buffer.back().text.append(text, static_cast<size_t>(len));
}

void Printer::printer_push_doc_qrcode(const char* text)
{
    fiscal_doc item;
    item.font = FONT_SMALL;
    item.text = text;
    item.type = 1;
    doc_buffer.push_back(item);
}

// Opens a new item with no text; the strings pushed afterwards are appended to it, so a font
// change splits the document and leaves earlier text as it was.
void Printer::printer_set_doc_font(font_t font, bool mode)
{
    fiscal_doc item;
    item.font_mode = mode;
    item.font = font;
    doc_buffer.push_back(item);
}

void Printer::printer_space(int n)
{
    for (int i = 0; i < n; ++i)
        printer_push_doc_string(" ", 1);
}

void Printer::printer_line_feed(int n)
{
    for (int i = 0; i < n; ++i)
        printer_push_doc_string("\n", 1);
}

// Common end of the text loaders: moves n bytes of scratch_ into the document, then zeroes them
// and the terminator. The printf family returns the length it wanted, not what it stored, so n is
// cut to PRINTER_BUF_SIZE - 1: a wanted length of PRINTER_BUF_SIZE + 10 still pushes only the
// bytes really there. With n = 0 nothing is pushed.
int Printer::flushScratch(int n)
{
    n = std::max(0, std::min(n, PRINTER_BUF_SIZE - 1));
    printer_push_doc_string(scratch_.data(), n);
    std::fill(scratch_.begin(), scratch_.begin() + n + 1, 0);
    return 0;
}

int Printer::loadFormatted(const char* fn, const char* format, ...)
{
    (void)fn;
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(scratch_.data(), scratch_.size(), format, ap);
    va_end(ap);
    if (n < 0)
        return -1;
    return flushScratch(n);
}

namespace {

bool tooLong(const char* fn, size_t length)
{
    // One place stays reserved for the terminator, so a length of PRINTER_BUF_SIZE - 1 passes and
    // PRINTER_BUF_SIZE is refused.
    if (length < static_cast<size_t>(Printer::PRINTER_BUF_SIZE))
        return false;
    logERR_c(0, "%s, try to overflow printer buffer! max size = %d, real size = %d", fn, Printer::PRINTER_BUF_SIZE,
             static_cast<int>(length));
    return true;
}

}  // namespace

// The text is copied, not used as a format, so a % in it stays as it is. Overlong text is logged
// and shortened here, while the overloads that take text with a length or a format refuse it with
// -1.
int Printer::printer_buf_load(const char* text)
{
    if (!text)
        return 0;
    const size_t length = std::strlen(text);
    const size_t n = tooLong(__func__, length) ? PRINTER_BUF_SIZE - 1 : length;
    std::memcpy(scratch_.data(), text, n);
    return flushScratch(static_cast<int>(n));
}

int Printer::printer_buf_load(const char* format, const char* text)
{
    if (!format || !text || tooLong(__func__, std::strlen(text)))
        return -1;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const int n = std::snprintf(scratch_.data(), scratch_.size(), format, text, PRINTER_BUF_SIZE);
#pragma GCC diagnostic pop
    return n < 0 ? -1 : flushScratch(n);
}

int Printer::printer_buf_load(const char* text, int n)
{
    if (!text)
        return -1;
    const size_t length = std::strlen(text);
    if (tooLong(__func__, length))
        return -1;
    const size_t take = n < 0 ? 0 : std::min(length, static_cast<size_t>(n));
    std::memcpy(scratch_.data(), text, take);
    return flushScratch(static_cast<int>(take));
}

int Printer::printer_buf_load(const unsigned char* data, unsigned short len)
{
    if (len >= PRINTER_BUF_SIZE) {
        logERR_c(0, "%s, try to overflow printer buffer! max size = %d, len = %d", __func__, PRINTER_BUF_SIZE, len);
        return -1;
    }
    if (!data)
        return -1;
    std::memcpy(scratch_.data(), data, len);
    printer_push_doc_string(scratch_.data(), len);
    std::fill(scratch_.begin(), scratch_.begin() + len, 0);
    return 0;
}

// Formats each byte separately and breaks the line after every sixth, except after the last. With
// the format "%02X" and 8 bytes, at reaches 12, the newline makes it 13, and the last two bytes
// bring it to 17.
int Printer::printer_buf_load(const unsigned char* data, unsigned short len, const char* format)
{
    if (len >= PRINTER_BUF_SIZE) {
        logERR_c(0, "%s, try to overflow printer buffer! max size = %d, len = %d", __func__, PRINTER_BUF_SIZE, len);
        return -1;
    }
    if (!data || !format)
        return -1;
    // Bounded by the scratch buffer: what does not fit is left out.
    size_t at = 0;
    const size_t room = scratch_.size() - 1;
    for (unsigned short i = 0; i < len && at < room; ++i) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
        const int w = std::snprintf(scratch_.data() + at, room + 1 - at, format, data[i]);
#pragma GCC diagnostic pop
        if (w < 0)
            break;
        at = std::min(room, at + static_cast<size_t>(w));
        if ((i + 1) % 6 == 0 && i + 1 < len && at < room)
            scratch_[at++] = '\n';
    }
    return flushScratch(static_cast<int>(at));
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// The format must suit the type of value, since the compiler cannot check one passed in at run
// time. The int and unsigned int forms go through a 256-byte array, so their result is cut to 255
// characters.
int Printer::printer_buf_load(int value, const char* format)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, value);
    return n < 0 ? -1 : printer_buf_load(text);
}

int Printer::printer_buf_load(unsigned int value, const char* format)
{
    char text[256];
    const int n = std::snprintf(text, sizeof text, format, value);
    return n < 0 ? -1 : printer_buf_load(text);
}

int Printer::printer_buf_load(unsigned long value, const char* format)
{
    const int n = std::snprintf(scratch_.data(), scratch_.size(), format, value);
    return n < 0 ? -1 : flushScratch(n);
}

int Printer::printer_buf_load(unsigned long long value, const char* format)
{
    const int n = std::snprintf(scratch_.data(), scratch_.size(), format, value);
    return n < 0 ? -1 : flushScratch(n);
}

int Printer::printer_buf_load(long long value, const char* format)
{
    const int n = std::snprintf(scratch_.data(), scratch_.size(), format, value);
    return n < 0 ? -1 : flushScratch(n);
}
#pragma GCC diagnostic pop

int Printer::print_barcode_39(const char* data)
{
    if (!data || !*data)
        return 0;
    std::string bytes = "\x1D\x6B\x45";
    bytes += data;
    bytes += '\0';
    printer_push_doc_string(bytes.data(), static_cast<int>(bytes.size()));
    return 0;
}

int Printer::print_qr_code(const char* text)
{
    if (text && *text)
        printer_push_doc_qrcode(text);
    return 0;
}

// ---- printing ----

int Printer::fontAttributes(uint8_t font)
{
    switch (font) {
    case FONT_BODY:
    case FONT_SMALL:
    case FONT_STORED_SMALL:
        return FONT_1;
    case FONT_REPORT_TITLE:
    case FONT_STORED_WIDE:
        return FONT_1_DOUBLE_WIDTH;
    case FONT_TITLE:
        return FONT_0_DOUBLE_HEIGHT;
    default:
        return FONT_1_DOUBLE_HEIGHT;
    }
}

// The line list is left out of the event when it is empty, as for an item made of blank lines
// only. testServer_ is used unchecked, so the caller must have tested it.
void Printer::addEvent(const std::vector<std::string>& lines)
{
    nlohmann::json event;
    event["type"] = VARNO_TEST_API::EVENT_PRINTER;
    if (!lines.empty())
        event["data"]["printerData"]["print_buffer"] = lines;
    testServer_->addEvent(jsonDump(event));
}

// Holds the command mutex from the open to the close, so that its other users cannot come between
// the lines. std::mutex is not recursive: a caller already holding it must not come here. The
// result is that of opening or closing; an empty buffer gives 0 and opens no document.
int Printer::print_buffer(bool flag)
{
    std::lock_guard<std::mutex> command(BIOS::commandMutex());
    if (doc_buffer.empty())
        return 0;
    if (int rc = libOpeNotFiscalDoc(flag)) {
        // Dropped on failure too, or its lines would come out at the head of the next document.
        doc_buffer.clear();
        return rc;
    }
    EncodeConvertor encode;
    for (const fiscal_doc& item : doc_buffer) {
        const int attributes = fontAttributes(item.font);
        std::vector<std::string> shown;
        for (const std::string& line : Convert::splitString(item.text, '\n')) {
            if (line.empty()) {
                // Blank lines go to the printer but not into shown, so the test server's copy has
                // none.
                libPrintNotFiscalStr("\n", attributes);
                continue;
            }
            if (testServer_) {
                int err = 0;
                // The document is held in CP866, while JSON text has to be UTF-8.
                shown.push_back(encode.CP866toUTF8(line, &err));
            }
            // Each piece goes out as a terminated string: bytes after a zero
            // byte (a barcode's end) do not reach the core.
            for (size_t at = 0; at < line.size(); at += PRINTER_BUF_SIZE) {
                // Strings joined into one line can exceed the size of a single load: 2 *
                // PRINTER_BUF_SIZE + 1 bytes go out as three pieces. After a failed piece the rest
                // of the line is skipped, and the next line is still tried.
                const std::string piece = line.substr(at, PRINTER_BUF_SIZE);
                if (libPrintNotFiscalStr(piece.c_str(), attributes) != 0)
                    break;
            }
        }
        if (testServer_)
            addEvent(shown);
    }
    const int rc = libCloseNotFiscalDoc(CLOSE_CUT_MODE);
    doc_buffer.clear();
    return rc;
}

// ---- names ----

std::string Printer::getCashlessName(bool upper) const
{
    if (!taxes_) {
        logERR_c(0, "%s nullptr!", __func__);
        return "";
    }
    return upper ? CP866_TEXT("БЕЗНАЛИЧНЫМИ") : CP866_TEXT("Безналичными");
}

std::string Printer::payment_name_get()
{
    // The first flag set wins: with cashless and credit both set the name is the cashless one, and
    // with none set it is cash.
    if (fiscal_data.cashless)
        return getCashlessName(true);
    if (fiscal_data.prepaid)
        return CP866_TEXT("ПРЕДВАРИТЕЛЬНАЯ ОПЛАТА (АВАНС)");
    if (fiscal_data.credit)
        return CP866_TEXT("ПОСЛЕДУЮЩАЯ ОПЛАТА (КРЕДИТ)");
    if (fiscal_data.other_consideration)
        return CP866_TEXT("ИНАЯ ФОРМА ОПЛАТЫ");
    return CP866_TEXT("НАЛИЧНЫМИ");
}

namespace {
constexpr uint8_t kNoPaperBit = 8;  // of the board's device status byte
}

int Printer::isPaperOutSimple()
{
    // A status of 9 has the bit set (9 & 8 = 8) and means no paper; 7 does not (7 & 8 = 0).
    if ((bsp_dev_status_check() & kNoPaperBit) == 0)
        return 0;
    logINFO_c(0, "================> Paper is out\n\r");
    return 1;
}

int Printer::isPaperOut(Lcd* lcd, Keypad* keypad)
{
    if ((bsp_dev_status_check() & kNoPaperBit) == 0)
        return 0;
    logINFO_c(0, "================> Paper is out\n\r");
    if (lcd)
        lcd->lcd_draw_info_mess(CP866_TEXT("Вставьте"), CP866_TEXT("бумагу"), " ", " ", "");
    waitkey(KEY_CANCEL, keypad);
    logINFO_c(0, "================> Paper is out key pressed\n\r");
    // The status is not read again after the key, so 1 comes back even when paper has been put in.
    return 1;
}

void Printer::waitkey(KEYS key, Keypad* keypad)
{
    if (!keypad)
        return;
    while (keypad->key1_get(0) != key) {
    }
}
