// Print layer (see heatprint.h). State: the character buffer, the paper and
// printer kind, the attribute byte in force and the header line position.
// Main loop only. The waits count 10-ms ticks and keep the main cycle's idle
// hook running, so the OFD link is served while the printer works.
#include "heatprint.h"

#include "CLogHelper.h"
#include "devices.h"
#include "led.h"
#include "idle_hook.h"
#include "non_volatile_memory.h"
#include "timer.h"

#include "platform/cp866.h"
#include "platform/root.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

// Text takes two routes to the printer: PrintChar collects single characters in a one-line buffer,
// while CPrint and the format functions send whole strings at once. Since both share the paper,
// strings, feeds, QR codes and attribute changes flush the buffer first, which keeps the printed
// order equal to the call order. Heatprint_Init derives the paper and printer flags from nTypeKKM,
// and fonts, line widths and header layout depend on them afterwards. PrintCut normally prints the
// start of the next document's header around the cut, and PrintHead with a non-zero argument later
// continues from the header line where that stopped.
uint8_t VKP80ii = 0;
uint8_t PrintOn57mm = 0;
uint8_t currentAttributes = 0;

namespace {

// One place is kept back for the NUL that PrintChar writes after the last character.
constexpr size_t CHAR_BUFFER_TEXT = CHAR_BUFFER_SIZE - 1;  // 84
// Counts calls, the first included: five calls with four pauses between them, so a busy printer
// holds the caller for about 200 ms of pauses.
constexpr int BUSY_TRIES = 5;
constexpr uint32_t BUSY_PAUSE_TICKS = 5;        // 50 ms
constexpr uint32_t HOOK_PERIOD_TICKS = 15;      // 150 ms
constexpr uint32_t READY_WAIT_TICKS = 50;       // 500 ms
constexpr uint32_t END_PRINT_WAIT_TICKS = 1500; // 15 s
constexpr uint32_t POLL_PAUSE_TICKS = 5;        // 50 ms
constexpr uint32_t PAPER_RECHECK_TICKS = 10;    // 100 ms
constexpr uint8_t LED_PRINTER_BIT = 0x01;

// Tested on the same configuration byte, CONFIG_PRINT_OPTIONS, as the cut kind below and the bit
// that turns printing off.
constexpr uint8_t PRINT_MODE_LOGO_BIT = 0x04;   // printer-mode byte: logo above the header (type 57)
constexpr uint8_t PRINT_MODE_CUT_KIND_BIT = 0x02;

constexpr uint32_t HEADER_FEED_DOTS = 30;
constexpr uint32_t CUT_FEED_DOTS = 142;
constexpr uint32_t CUT_FEED_DOTS_57 = 40;

char charBuffer[CHAR_BUFFER_SIZE];
// Stays at or below CHAR_BUFFER_TEXT, with charBuffer[charCount] holding the NUL.
size_t charCount = 0;
uint8_t headerIndex = 0;  // next header line; 4 or more: all printed

// The four hooks are optional: while one is null, its step is skipped or a default is used.
void (*copyLogWriter)(int, uint8_t) = nullptr;
uint8_t (*logoPrinter)() = nullptr;
void (*printedByteKeeper)(uint8_t) = nullptr;
uint8_t (*paperTypeSource)() = nullptr;

// Callers run this before they look at PrintLayer_IsOff, so the copies receive the text even when
// nothing goes to paper.
void copyOut(uint8_t c)
{
    if (copyLogWriter)
        copyLogWriter(-1, c);
    if (printedByteKeeper)
        printedByteKeeper(c);
}


uint8_t asCoreError(int libraryResult) { return libraryResult == 0 ? 0 : PRINT_ERR_PRINTER; }

// The flush of the text collected so far as a core error.
uint8_t flushForCall() { return flushCharBuffer() == 0 ? 0 : PRINT_ERR_PRINTER; }

bool noPaper(const PrinterInfo& info) { return !info.isPaperDetected || info.printBlockedNoPaper; }

// A printer that is still printing counts as ready here; waiting for printingFlag to drop is the
// work of TestEndPrint.
bool readyFrom(const PrinterInfo& info)
{
    return !info.printBlockedOverheat && !info.reserved && !info.notReadyFlag && info.isPaperDetected;
}

// Runs the idle hook when 150 ms have passed since the last run.
void idleTurn(uint32_t& lastRun)
{
    uint32_t now = Timer_GetCounter();
    // The unsigned difference stays right when the tick counter wraps round.
    if (now - lastRun >= HOOK_PERIOD_TICKS) {
        // Stored before the hook runs, so the time the hook itself takes counts towards the next
        // 150 ms.
        lastRun = now;
        Idle_Run();
    }
}

// Only the format is converted to CP866. Strings passed for %s are inserted byte for byte, so they
// must be in CP866 already.
std::string vformatCp866(const char* format, va_list args)
{
    if (!format)
        return std::string();
    std::string cpFormat = ToCp866(format);
    char text[PRINTF_BUFFER_SIZE];
    int n = std::vsnprintf(text, sizeof text, cpFormat.c_str(), args);
    if (n < 0)
        return std::string();
    // vsnprintf returns the length the full text would have had, so a longer text is cut to what
    // the buffer really holds.
    return std::string(text, std::min(static_cast<size_t>(n), sizeof text - 1));
}

// Width is the character cell in dots; the two font fields are the printer's font numbers for type
// 57 and for the other types.
struct FontRow {
    uint8_t width;
    uint8_t font57;
    uint8_t fontOther;  // 0xFF: font 1 on the external 80-mm printer, else 0
};

// The default row catches unlisted codes, so the width is never zero and PrintCenter can divide by
// it.
FontRow fontRow(uint8_t code)
{
    switch (code & ATR_FONT_MASK) {
    case 0: case 2: case 7: return {13, 0, 1};
    case 1: case 3: case 8: return {10, 1, 0xFF};
    case 4: return {8, 3, 0};
    case 5: case 6: return {24, 2, 0};
    default: return {24, 0, 0};
    }
}

uint8_t printerFont(uint8_t code)
{
    FontRow row = fontRow(code);
    if (nTypeKKM == 57)
        return row.font57;
    if (row.fontOther == 0xFF)
        return VKP80ii ? 1 : 0;
    return row.fontOther;
}

// Header line i (0..3) of the configuration, CP866.
std::string headerLine(size_t i)
{
    const char* p = reinterpret_cast<const char*>(config + CONFIG_HEADER_LINES + CONFIG_LINE_WIDTH * i);
    // A line that fills its whole field has no NUL, so the length is bounded by the field width.
    return std::string(p, strnlen(p, CONFIG_LINE_WIDTH));
}

std::string regText(size_t offset, size_t width)
{
    const char* p = reinterpret_cast<const char*>(Reg + offset);
    return std::string(p, strnlen(p, width));
}

// An empty text sends nothing through CPrint and comes out as a bare line feed. After a failed
// print the feed is left out.
uint8_t printLine(const std::string& text)
{
    uint8_t r = CPrint(text.c_str(), static_cast<int>(text.size()));
    return r ? r : LineFeed();
}

// Header line i as pre-printing and the rest of the header print it.
uint8_t printHeaderLine(uint8_t i)
{
    // On type 57 these two lines are continued by text from the registration record, which
    // PrintCenter appends.
    if (nTypeKKM == 57 && (i == 2 || i == 3))
        return PrintCenter(i);
    return printLine(headerLine(i));
}

// Writes a short text to a sysfs file under an exclusive lock; a file that
// cannot be opened is skipped.
void writeGpioFile(const std::string& path, const char* text)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        CLOG(LOG_WARN, "cannot open %s", path.c_str());
        return;
    }
    // A failed lock is only reported; the write below still takes place.
    if (::flock(fd, LOCK_EX) != 0) {
        std::printf("lock %s ERROR\n", path.c_str());
        std::fflush(stdout);
    }
    ssize_t written = ::write(fd, text, std::strlen(text));
    (void)written;  // a second export is refused by sysfs; nothing to do about it
    if (::flock(fd, LOCK_UN) != 0) {
        std::printf("Unlock %s ERROR\n", path.c_str());
        std::fflush(stdout);
    }
    ::close(fd);
}

const char* const GPIO_EXPORT = "/sys/class/gpio/export";
const char* const BATTERY_DIRECTION = "/sys/class/gpio/gpio231/direction";
const char* const BATTERY_VALUE = "/sys/class/gpio/gpio231/value";

} // namespace

// Null and empty input give an empty string. Text that cannot be converted is logged and returned
// unchanged, so the caller still has something to print.
std::string ToCp866(const char* utf8)
{
    if (!utf8 || !utf8[0])
        return std::string();
    std::string out;
    if (!Cp866_FromUtf8Text(utf8, &out)) {
        CLOG(LOG_ERROR, "text not in CP866: %s", utf8);
        return std::string(utf8);
    }
    return out;
}

std::string FormatCp866(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatCp866(format, args);
    va_end(args);
    return text;
}

bool PrintLayer_IsOff()
{
    // Evaluated anew at each call, so a change of type or configuration takes effect at the next
    // print call.
    return nTypeKKM == 0 || nTypeKKM == 58 || (config[CONFIG_PRINT_OPTIONS] & CONFIG_PRINT_OFF_BIT) != 0;
}

// In dots: with the 13-dot font 576 gives 44 characters a line, and with the 10-dot font 400 gives
// 40.
uint16_t PrintLayer_PaperWidth() { return PrintOn57mm ? 400 : 576; }

// ---- Text output ----

uint8_t PrintChar(uint8_t c)
{
    copyOut(c);
    if (PrintLayer_IsOff() || c == 0)
        return 0;
    // A newline does not send the line by itself; the next character or flush does. After 'A',
    // 'B', '\n', the arrival of 'C' sends "AB\n" and 'C' becomes the first character of the
    // emptied buffer.
    if (charCount >= CHAR_BUFFER_TEXT || (charCount > 0 && charBuffer[charCount - 1] == '\n')) {
        // A character that cannot be flushed stays out; the buffer keeps its text.
        if (flushCharBuffer() != 0)
            return PRINT_ERR_PRINTER;
    }
    charBuffer[charCount++] = static_cast<char>(c);
    charBuffer[charCount] = '\0';
    return 0;
}

// Returns the library's own code, which flushForCall reduces to a core error. On failure the text
// stays in the buffer and goes out with a later flush; with printing off it is dropped and counts
// as success.
int flushCharBuffer()
{
    if (PrintLayer_IsOff()) {
        charCount = 0;
        charBuffer[0] = '\0';
        return 0;
    }
    if (charCount == 0)
        return 0;
    int r = PrintLayer_WithBusyRetries([] { return Heatprint_API_PrintCp866(charBuffer, static_cast<uint32_t>(charCount)); });
    if (r == 0) {
        charCount = 0;
        charBuffer[0] = '\0';
    } else {
        CLOG(LOG_WARN, "printer refused the line: %d", r);
    }
    return r;
}

uint8_t CPrint(const char* text, int length)
{
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    if (!text)
        return 0;
    // A length below 1 means that the text ends at its NUL.
    size_t n = length < 1 ? std::strlen(text) : static_cast<size_t>(length);
    // The copies are made before printing, so they also hold text that the printer then refuses.
    for (size_t i = 0; i < n; ++i)
        copyOut(static_cast<uint8_t>(text[i]));
    if (PrintLayer_IsOff() || n == 0)
        return 0;  // an empty text is never sent: the text file would call it busy
    int r = PrintLayer_WithBusyRetries([&] { return Heatprint_API_PrintCp866(text, static_cast<uint32_t>(n)); });
    if (r)
        CLOG(LOG_WARN, "print failed: %d", r);
    return asCoreError(r);
}

uint8_t LineFeed()
{
    if (PrintLayer_IsOff())
        return 0;
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    return asCoreError(Heatprint_API_LineFeed());
}

uint8_t FeedPoints(uint32_t lines)
{
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    if (PrintLayer_IsOff())
        return 0;
    return asCoreError(PrintLayer_WithBusyRetries([&] { return Heatprint_API_FeedPoints(lines); }));
}

uint8_t PrintQrCode(const char* text, int length)
{
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    if (PrintLayer_IsOff())
        return 0;
    // Unlike CPrint, which accepts a null text as nothing to print, a missing QR text is an error.
    if (!text)
        return PRINT_ERR_PRINTER;
    uint32_t n = length < 1 ? static_cast<uint32_t>(std::strlen(text)) : static_cast<uint32_t>(length);
    return asCoreError(PrintLayer_WithBusyRetries([&] { return Heatprint_API_PrintQrCode(text, n); }));
}

uint8_t CPrintF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatCp866(format, args);
    va_end(args);
    return CPrint(text.c_str(), static_cast<int>(text.size()));
}

uint8_t PrintF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatCp866(format, args);
    va_end(args);
    return CPrint(text.c_str(), static_cast<int>(text.size()));
}

uint8_t CPrintMF(uint8_t attributes, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatCp866(format, args);
    va_end(args);
    return PrintM(attributes, false, text.c_str(), static_cast<int>(text.size()));
}

uint8_t CPrintWaring(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vformatCp866(format, args);
    va_end(args);
    uint8_t r = LineFeed();
    // Each step runs only if the one before it succeeded, and the first error is returned. On
    // narrow paper the text uses the 10-dot font.
    if (!r)
        r = PrintM(PrintOn57mm ? ATR_DOUBLE_WIDTH | 1 : ATR_DOUBLE_WIDTH, false, text.c_str(),
                   static_cast<int>(text.size()));
    if (!r)
        r = LineFeed();
    return r;
}

// ---- Attributes ----

uint8_t SetAtrib(uint8_t attributes)
{
    if (PrintLayer_IsOff())
        return 0;
    // Characters already collected must be printed before the change, or they would come out in
    // the new font.
    uint8_t r = flushForCall();
    if (!r) {
        uint8_t font = printerFont(attributes);
        int doubleHeight = (attributes & ATR_DOUBLE_HEIGHT) ? 1 : 0;
        int doubleWidth = (attributes & ATR_DOUBLE_WIDTH) ? 1 : 0;
        r = asCoreError(PrintLayer_WithBusyRetries(
            [&] { return Heatprint_API_SetFontAttributes(font, doubleHeight, doubleWidth, 0, 0, 0); }));
    }
    // Holds what was last asked for, even if the printer refused it. With printing off the
    // function has returned earlier and the old value stays.
    currentAttributes = attributes;
    return r;
}

uint8_t SetDefAtr()
{
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    // Font code 1 is 10 dots wide and fits 40 characters on 400 dots; code 0 is 13 dots wide and
    // fits 44 on 576.
    return SetAtrib(PrintOn57mm ? 1 : 0);
}

uint8_t PrintM(uint8_t attributes, bool lineFeed, const char* text, int length)
{
    if (flushForCall())
        return PRINT_ERR_PRINTER;
    uint8_t saved = currentAttributes;
    uint8_t r = SetAtrib(attributes);
    if (!r)
        r = CPrint(text, length);
    if (!r && lineFeed)
        r = LineFeed();
    // Restored after a failure too, so the caller's attributes stay in force. The first error
    // takes precedence over one from the restoring.
    uint8_t restored = SetAtrib(saved);
    return r ? r : restored;
}

// Width of a single-width character; bits outside ATR_FONT_MASK, such as double width, do not
// change the result.
uint8_t GetFontWidth(uint8_t fontCode) { return fontRow(fontCode).width; }

// ---- Header and document end ----

uint8_t PrintCenter(uint8_t line)
{
    // A line number out of range prints nothing and counts as success.
    if (line > 3)
        return 0;
    std::string text = headerLine(line);
    if (line == 2)
        text += regText(REGIST_ADDRESS1_CONT, REGIST_ADDRESS1_CONT_WIDTH);
    if (line == 3)
        text += regText(REGIST_ADDRESS2_CONT, REGIST_ADDRESS2_CONT_WIDTH);
    // A line with no text takes no paper, not even a line feed.
    if (text.empty())
        return 0;
    uint8_t width = GetFontWidth(currentAttributes);
    size_t perLine = PrintLayer_PaperWidth() / width;
    // A text too long for the current font is set in a narrower one, and cut if it is still too
    // long. On 576 dots that raises the limit from 44 to 57 characters (10-dot font), on 400 dots
    // from 40 to 50 (8-dot font). The narrow font remains in force after the return.
    if (text.size() > perLine) {
        uint8_t narrow = PrintOn57mm ? 4 : 1;
        uint8_t r = SetAtrib(static_cast<uint8_t>((currentAttributes & ~ATR_FONT_MASK) | narrow));
        if (r)
            return r;
        width = GetFontWidth(narrow);
        perLine = PrintLayer_PaperWidth() / width;
        if (text.size() > perLine)
            text.resize(perLine);
    }
    if (width >= 13 || PrintOn57mm || text.size() > 44)
        return printLine(text);
    // The indent centres a block of 44 characters, the line length of the 13-dot font, and not the
    // text itself. With the 10-dot font it is (57 - 44) / 2 = 6 spaces.
    std::string indent(static_cast<size_t>((576 / width - 576 / 13) / 2), ' ');
    uint8_t r = CPrint(indent.c_str(), static_cast<int>(indent.size()));
    return r ? r : printLine(text);
}

// With `all` zero it starts a new header and prints only the lines due before the cut; otherwise
// it prints the lines that are left. Both skip empty lines.
uint8_t PrintHead(uint8_t all)
{
    uint8_t r = SetDefAtr();
    if (r)
        return r;
    if (all) {
        for (; headerIndex < CONFIG_HEADER_LINE_COUNT; ++headerIndex) {
            if (headerLine(headerIndex).empty())
                continue;
            r = printHeaderLine(headerIndex);
            if (r) {
                // Moves past the line that failed, so a repeated call goes on with the next one
                // instead of printing it twice.
                ++headerIndex;
                return r;
            }
        }
        return 0;
    }

    headerIndex = 0;
    size_t due;
    switch (nTypeKKM) {
    case 57:
        // The logo takes the place of the early text lines. headerIndex stays 0, so all of the
        // text is left for the later call with `all` set.
        if (config[CONFIG_PRINT_OPTIONS] & PRINT_MODE_LOGO_BIT)
            return logoPrinter ? logoPrinter() : 0;
        due = 4;
        break;
    case 58:
        due = 0;
        break;
    case 59:
    case 60:
        if ((r = LineFeed()) != 0)
            return r;
        due = 1;
        break;
    default:
        due = 2;
        break;
    }
    if (nTypeKKM != 57 && nTypeKKM != 58 && (r = FeedPoints(HEADER_FEED_DOTS)) != 0)
        return r;

    // Counts the lines that have text. With two lines due and only one filled, one blank line is
    // fed first and `due` drops to 1.
    size_t filled = 0;
    for (size_t i = 0; i < CONFIG_HEADER_LINE_COUNT; ++i)
        filled += headerLine(i).empty() ? 0 : 1;
    if (filled < due) {
        // Blank lines keep the header's length, so the cut still falls right.
        for (size_t i = filled; i < due; ++i)
            if ((r = LineFeed()) != 0)
                return r;
        due = filled;
    }
    // Only printed lines count towards `due`. For lines "A", "", "B", "C" with two due, A and B
    // are printed and headerIndex ends at 3, which leaves C for the second call.
    for (size_t printed = 0; printed < due && headerIndex < CONFIG_HEADER_LINE_COUNT; ++headerIndex) {
        if (headerLine(headerIndex).empty())
            continue;
        if ((r = printHeaderLine(headerIndex)) != 0) {
            ++headerIndex;
            return r;
        }
        ++printed;
    }
    return 0;
}

uint8_t PrintCut(uint8_t flags)
{
    if (PrintLayer_IsOff())
        return 0;
    uint8_t r = 0;
    if (flags & CUT_NO_HEADER) {
        // Without a header there is no text to move the document past the cutter, so a longer
        // plain feed is used.
        r = FeedPoints(CUT_FEED_DOTS);
    } else if (!VKP80ii) {
        if (nTypeKKM == 57)
            r = FeedPoints(CUT_FEED_DOTS_57);
        if (!r)
            r = PrintHead(0);
    }
    if (r)
        return r;
    // The cut is ordered only once the printer reports that it has finished, so that it does not
    // fall into text still being printed.
    if ((r = TestEndPrint()) != 0)
        return r;
    if (flags & CUT_NO_CUT)
        return 0;
    if (Heatprint_API_Cut((config[CONFIG_PRINT_OPTIONS] & PRINT_MODE_CUT_KIND_BIT) ? 1 : 0) != 0)
        return PRINT_ERR_PRINTER;
    // Reached only after a successful cut, so neither refused cuts nor calls with CUT_NO_CUT are
    // counted.
    AdjPrinterResourse();
    // On this printer the next header is printed after the cut, where the other types have printed
    // it before.
    if (VKP80ii && !(flags & CUT_NO_HEADER))
        return PrintHead(0);
    return 0;
}

uint8_t PrintCutCommand() { return PrintCut(0); }

// ---- Printer state ----

int GetPrinterInfo(PrinterInfo* info)
{
    if (!info)
        return HEATPRINT_INVALID;
    *info = PrinterInfo();
    // With printing off the caller sees success and paper present, so a missing printer does not
    // look like a paper fault.
    info->isPaperDetected = 1;
    if (PrintLayer_IsOff())
        return 0;
    return Heatprint_API_GetPrinterInfo(info);
}

bool IsPrinterReady()
{
    // Off means not ready here, whereas TestPrinter reports success in the same case; the two
    // cannot be swapped.
    if (PrintLayer_IsOff())
        return false;
    PrinterInfo info;
    if (GetPrinterInfo(&info) != 0)
        return false;
    return readyFrom(info);
}

uint8_t TestPrinter()
{
    if (PrintLayer_IsOff()) {
        StatusLed_Delete(LED_PRINTER_BIT);
        return 0;
    }
    PrinterInfo info;
    if (GetPrinterInfo(&info) != 0) {
        StatusLed_Set(LED_PRINTER_BIT);
        return PRINT_ERR_PRINTER;
    }
    // Missing paper is reported only when a second reading 100 ms later confirms it, so a short
    // dropout of the sensor passes unnoticed.
    if (noPaper(info)) {
        Timer_Delay(PAPER_RECHECK_TICKS);
        if (GetPrinterInfo(&info) != 0) {
            StatusLed_Set(LED_PRINTER_BIT);
            return PRINT_ERR_PRINTER;
        }
        if (noPaper(info)) {
            StatusLed_Set(LED_PRINTER_BIT);
            return PRINT_ERR_NO_PAPER;
        }
    }
    if (readyFrom(info)) {
        StatusLed_Delete(LED_PRINTER_BIT);
        return 0;
    }
    uint32_t start = Timer_GetCounter(), lastHook = start;
    // Gives a printer that is blocked or not ready up to 500 ms to recover, asking about every 50
    // ms. The LED bit is cleared on success and set when the time runs out.
    while (Timer_GetCounter() - start < READY_WAIT_TICKS) {
        idleTurn(lastHook);
        if (IsPrinterReady()) {
            StatusLed_Delete(LED_PRINTER_BIT);
            return 0;
        }
        Timer_Delay(POLL_PAUSE_TICKS);
    }
    StatusLed_Set(LED_PRINTER_BIT);
    return PRINT_ERR_PRINTER;
}

uint8_t TestEndPrint()
{
    // Buffered text has to go out first, or the wait could end with part of the document still in
    // memory.
    if (flushForCall()) {
        StatusLed_Set(LED_PRINTER_BIT);
        return PRINT_ERR_PRINTER;
    }
    if (PrintLayer_IsOff())
        return 0;
    uint32_t start = Timer_GetCounter(), lastHook = start;
    for (;;) {
        PrinterInfo info;
        if (GetPrinterInfo(&info) != 0) {
            StatusLed_Set(LED_PRINTER_BIT);
            return PRINT_ERR_PRINTER;
        }
        if (noPaper(info)) {
            StatusLed_Set(LED_PRINTER_BIT);
            return PRINT_ERR_NO_PAPER;
        }
        idleTurn(lastHook);
        if (Timer_GetCounter() - start >= END_PRINT_WAIT_TICKS) {
            CLOG(LOG_WARN, "printer still printing after 15 s");
            StatusLed_Set(LED_PRINTER_BIT);
            return PRINT_ERR_PRINTER;
        }
        Timer_Delay(POLL_PAUSE_TICKS);
        // Judges the reading taken before the pause, so even an idle printer costs one pause of 50
        // ms.
        if (!info.printingFlag)
            return 0;
    }
}

// Returns 1 on success and 0 on failure or when printing is off, the reverse of the print
// functions' error codes.
uint8_t Heatprint_Init()
{
    switch (nTypeKKM) {
    case 59:
    case 60:
        PrintOn57mm = 1;
        VKP80ii = 0;
        break;
    case 58:
        PrintOn57mm = 0;
        VKP80ii = 1;
        break;
    case 57:
        // Without a source the paper is taken as the wide kind.
        PrintOn57mm = paperTypeSource ? paperTypeSource() : 0;
        VKP80ii = 0;
        break;
    default:
        PrintOn57mm = 0;
        VKP80ii = 0;
        break;
    }
    // Emptied before SetDefAtr, which flushes the buffer and would otherwise print text left from
    // earlier.
    charCount = 0;
    charBuffer[0] = '\0';
    if (PrintLayer_IsOff())
        return 0;
    bool ok = Heatprint_API_Init(PRINTER_DEVICE) == 0;
    PrinterInfo info;
    // The call stands before `&& ok`, so each step is carried out even when an earlier one failed.
    ok = GetPrinterInfo(&info) == 0 && ok;
    ok = SetDefAtr() == 0 && ok;
    if (!ok)
        CLOG(LOG_WARN, "printer initialisation failed");
    return ok ? 1 : 0;
}

void PrintLayer_SetCopyLogWriter(void (*writeLogByte)(int log, uint8_t byte)) { copyLogWriter = writeLogByte; }

void PrintLayer_SetLogoPrinter(uint8_t (*printLogo)()) { logoPrinter = printLogo; }

void PrintLayer_SetPrintedByteKeeper(void (*keepByte)(uint8_t byte)) { printedByteKeeper = keepByte; }

// The source is asked only in Heatprint_Init, so it has to be set before that call to have an
// effect.
void PrintLayer_SetPaperTypeSource(uint8_t (*paperType)()) { paperTypeSource = paperType; }

// ---- Device glue ----

void Cutter_Init() {}

uint8_t Cutter_Cut(uint8_t) { return 0; }  // the mechanism cuts by itself

uint8_t Cutter_wasError() { return 0; }

void ThermalHead_HAL_Init()
{
    CLOG(LOG_INFO, "ThermalHead_HAL Init");
    // The export comes first because sysfs creates the pin's direction file only once the pin is
    // exported.
    writeGpioFile(Platform_Path(GPIO_EXPORT), "231");
    writeGpioFile(Platform_Path(BATTERY_DIRECTION), "in");
}

// A fixed value; no sensor is read.
int ThermalHead_HAL_GetTemperature() { return 45; }

int ThermalHead_HAL_GetPowerVoltage() { return 0; }

int ThermalHead_HAL_GetBackupBatteryVoltage()
{
    int fd = ::open(Platform_Path(BATTERY_VALUE).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return 0;
    if (::flock(fd, LOCK_EX) != 0) {
        ::close(fd);
        return 0;
    }
    char c = 0;
    ssize_t n = ::read(fd, &c, 1);
    if (::flock(fd, LOCK_UN) != 0) {
        std::printf("Unlock GPIO_VALUE_FILE ERROR\n");
        std::fflush(stdout);
    }
    ::close(fd);
    if (n != 1)
        return 0;
    // Only the pin's level is known, not a measured voltage: '0' gives 3300 and other characters
    // give 0. Failures to open, lock or read also give 0, so the caller cannot tell them from that
    // level.
    return c == '0' ? 3300 : 0;
}

void AdjPrinterResourse()
{
    PutLE32(diagNvr + DIAG_CUTS, GetLE32(diagNvr + DIAG_CUTS) + 1);
    PutLE32(diagNvr + DIAG_CUTS_TOTAL, GetLE32(diagNvr + DIAG_CUTS_TOTAL) + 1);
    // Called once after both counters have been raised, so a single update covers the pair.
    UpdateDiagNVR();
}

// ---- The -d option ----

void PrintLayer_ClearTextFile() { Heatprint_API_clearFile(); }

void PrintLayer_UseTextFile()
{
    // The output is switched to the file before the file is emptied, so printing starts with an
    // empty text file.
    Heatprint_API_SetOutput(HEATPRINT_OUTPUT_FILE);
    Heatprint_API_clearFile();
}

// Resets only the state kept in memory: nothing is sent to the printer, and the paper flags and
// hooks stay as they are.
void PrintLayer_Reset()
{
    charCount = 0;
    charBuffer[0] = '\0';
    headerIndex = 0;
    currentAttributes = 0;
}

// Only HEATPRINT_BUFFER_FULL is tried again; another error is returned at once, and so is the busy
// code after the fifth call. The callable may run several times, so it must do nothing that cannot
// be repeated.
int PrintLayer_WithBusyRetries(const std::function<int()>& call)
{
    int r = call();
    for (int i = 1; i < BUSY_TRIES && r == HEATPRINT_BUFFER_FULL; ++i) {
        Timer_Delay(BUSY_PAUSE_TICKS);
        r = call();
    }
    return r;
}
