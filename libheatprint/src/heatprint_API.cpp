// Thermal printer API (see heatprint_API.h). Each operation keeps its packet
// and a 4095-byte work buffer on its own stack and makes one exchange per
// packet; the port is locked only for that exchange. Process state: the port
// name and the output mode. Called from one thread at a time (the fiscal
// core's main loop).
#include "heatprint/heatprint_API.h"

#include "heatprint/packet_parser.h"
#include "heatprint/packet_sender.h"
#include "heatprint/utf8_to_cp866.h"
#include "qr_mask.h"
#include "seriallog/lib_line.h"
#include "seriallog/log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <qrcodegen.h>

namespace {

// Room for a whole packet, request or answer. The longest text (2048 bytes) fits, and so does the
// largest QR raster, whose 1152 bytes become 2304 hex digits. The size must stay within uint16_t,
// the type Packet_Init takes.
constexpr uint16_t kWorkBufferSize = 4095;
constexpr size_t kPortNameMax = 100;
// At most 255, because a chunk is sent as the uint8_t height of a picture.
constexpr uint32_t kFeedChunkLines = 100;
// The widest symbol that fits a line at the smallest ratio: 384 dots / 4 = 96 modules.
constexpr int kQrMaxSide = 96;
// Side of the largest QR version (40), which is also the row stride of the matrix, whatever side
// the symbol really has.
constexpr int kQrMatrixSide = 177;
constexpr int kQrDotsPerLine = 384;
// 96 rows of 12 bytes, the raster of a symbol of kQrMaxSide. It must grow if that limit does.
constexpr size_t kQrRasterSize = 1152;
constexpr uint32_t kQrQuietLines = 5;

constexpr int kDebugLevel = 7;  // as the system log's LOG_DEBUG

// Empty until Heatprint_API_Init stores a name. Every exchange passes it on, and it outlives
// Deinit.
char portName[kPortNameMax + 1] = "";
int outputMode = HEATPRINT_OUTPUT_PRINTER;

// Only the exact value 1 selects the file; any other stored mode counts as the printer.
bool ToFile() { return outputMode == HEATPRINT_OUTPUT_FILE; }

// The text file stays open between writes (one write(2) per call, so a
// reader sees each text as it is printed): an open and a close per line cost
// a receipt more than its printing. It is opened anew when it is cleared (a
// document's start), when the output is switched and at Deinit, so a file
// laid anew in the working directory is written from then on.
int textFd = -1;

void CloseTextFile()
{
    if (textFd >= 0)
        ::close(textFd);
    // Back to -1, so that a second call closes nothing and the next write to the file opens it
    // again.
    textFd = -1;
}

// A line of the library's own course (a function called, an answer taken, a
// step skipped by the text file) is written only at debug level, and not
// flushed each: a receipt makes a few hundred of them. Warnings and errors go
// through Lib_Line, which flushes its line and whatever was written before it.
__attribute__((format(printf, 1, 2))) void DebugLine(const char* format, ...)
{
    // Returns before any formatting, so a line that is not wanted costs only the level check.
    if (Log_GetLevel() < kDebugLevel)
        return;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
    const size_t n = std::strlen(format);
    // Looks at the end of the format, not of the printed text: with "%s" the newline is added
    // here, so the argument should not bring its own.
    if (n == 0 || format[n - 1] != '\n')
        std::fputc('\n', stdout);
}

// A request packet over a work buffer on the caller's stack.
struct WorkPacket {
    // `packet` points into this array, so a WorkPacket must stay where it was built: a copy's
    // packet would still refer to the buffer of the original.
    uint8_t buffer[kWorkBufferSize];
    Packet packet;
    explicit WorkPacket(uint8_t code)
    {
        Packet_Init(&packet, buffer, sizeof buffer);
        // Goes in first, at the start of the empty buffer; parameters are then added in the order
        // in which they are to be read.
        Packet_InsertCommandCode(&packet, code);
    }
};

// Sends the packet; false (after its line) when no valid answer came back.
bool Exchange(Packet* p)
{
    // The check digits close the packet, so all parameters must be in before this call. After it
    // the same buffer holds the answer and the request is gone.
    Packet_InsertCrc(p);
    if (!PacketSender_ExchangePacket(portName, p)) {
        Lib_Line("ERR Error exchange packet");
        return false;
    }
    // The length is given explicitly because the packet is counted, not ended by a zero byte.
    DebugLine("WARN Exchange OK. Packet received: %.*s\n", static_cast<int>(Packet_GetNumOfElements(p)),
            reinterpret_cast<const char*>(Packet_GetBufferPtr(p)));
    return true;
}

// Maps the answer's result parameter to an API result.
int checkResponseCode(Packet* p)
{
    uint32_t code = 0;
    // Reads the first parameter of the answer and moves the parse position past it, so a caller
    // such as GetPrinterInfo goes on with the data that follows. Call it once per answer, before
    // any other read.
    if (Packet_GetParamUint32(p, &code) != PACKET_PARAM_OK) {
        Lib_Line("WARN Check Response. Wrong response code");
        return HEATPRINT_BAD_ANSWER;
    }
    // The printer's numbers are not those of HeatprintResult and must be translated: its 2 (buffer
    // full) becomes HEATPRINT_BUFFER_FULL, which is 1, and its 1 and 3 both become
    // HEATPRINT_INVALID, which is 3.
    switch (code) {
    case 0:
        DebugLine("WARN Check Response. Response OK");
        return HEATPRINT_OK;
    case 1:
        Lib_Line("WARN Check Response. Invalid param");
        return HEATPRINT_INVALID;
    case 2:
        Lib_Line("WARN Check Response. Buffer full");
        return HEATPRINT_BUFFER_FULL;
    case 3:
        Lib_Line("WARN Check Response. Invalid command");
        return HEATPRINT_INVALID;
    default:
        Lib_Line("WARN Check Response. Unknown response");
        return HEATPRINT_BAD_ANSWER;
    }
}

// One exchange of `p` and its result; prints okLine or failLine after an answer.
int Transact(Packet* p, const char* okLine, const char* failLine)
{
    if (!Exchange(p))
        return HEATPRINT_NO_ANSWER;
    // From here on the printer has answered, so the result tells its verdict and no longer the
    // state of the line.
    int r = checkResponseCode(p);
    if (r == HEATPRINT_OK)
        DebugLine("%s", okLine);
    else
        Lib_Line("%s", failLine);
    return r;
}

// Has no file-mode branch: Init and Reset, which call it, talk to the printer in either output
// mode.
int ClearQueue()
{
    DebugLine("WARN API function ClearQueue called");
    WorkPacket w(HEATPRINT_CMD_CLEAR_QUEUE);
    if (!Exchange(&w.packet))
        return HEATPRINT_NO_ANSWER;
    return checkResponseCode(&w.packet);
}

// Packs the five switches into the byte the printer takes; any non-zero argument counts as on.
// Double height with underline, for example, gives 0x01 | 0x04 = 5.
uint8_t AttributeByte(int doubleHeight, int doubleWidth, int underline, int strikeout, int invert)
{
    Attributes a;
    Attributes_Init(&a);
    Attributes_SetDoubleHeight(&a, doubleHeight != 0);
    Attributes_SetDoubleWidth(&a, doubleWidth != 0);
    Attributes_SetUnderline(&a, underline != 0);
    Attributes_SetStrikeout(&a, strikeout != 0);
    Attributes_SetInvert(&a, invert != 0);
    return Attributes_GetByte(&a);
}

// The QR Code encoder: level M, `version` 0 = the smallest that holds the
// text. Fills `matrix` (177 x 177, non-zero = dark) and returns the side in
// modules, or 0 when the text cannot be encoded.
int QrEncode(int version, const char* text, uint32_t length, uint8_t* matrix)
{
    // A positive version pins both limits, so the text must fit exactly that one; 0 opens the
    // whole range and leaves the choice to the encoder.
    const int minVersion = version > 0 ? version : qrcodegen_VERSION_MIN;
    const int maxVersion = version > 0 ? version : qrcodegen_VERSION_MAX;
    // Text mode unless a zero byte lies inside: then the bytes as they are.
    const bool asText = std::memchr(text, 0, length) == nullptr;
    // Clears all 177 x 177 cells, so modules outside a smaller symbol read as light.
    std::memset(matrix, 0, size_t(kQrMatrixSide) * kQrMatrixSide);
    return QrMask_Encode(reinterpret_cast<const uint8_t*>(text), length, asText, minVersion, maxVersion, matrix,
                         kQrMatrixSide);
}

// Rounds 160 / side up, so that the symbol is at least 160 dots wide, and never goes below 4. Side
// 21 gives (160 + 20) / 21 = 8; side 57 gives 216 / 57 = 3, raised to 4. The side must be
// positive, as it is the divisor; PrintQrCode rejects smaller values first.
int getQrRatio(int side)
{
    int ratio = (160 + side - 1) / side;
    if (ratio <= 3) {
        Lib_Line("WARN Calculared QR ratio is too small: %d. New ratio: %d\n\n", 4, 4);
        ratio = 4;
    }
    return ratio;
}

} // namespace

// ---- attribute byte ----

void Attributes_Init(Attributes* a) { *a = 0; }
void Attributes_SetDefault(Attributes* a) { *a = 0; }

// Changes one bit and leaves the others alone: for bit 2, on ORs in 0x04 and off masks with ~0x04.
// The bit numbers used by the setters must match the masks in the getters below.
static void SetBit(Attributes* a, int bit, bool on)
{
    *a = static_cast<Attributes>(on ? (*a | (1u << bit)) : (*a & ~(1u << bit)));
}

void Attributes_SetDoubleHeight(Attributes* a, bool on) { SetBit(a, 0, on); }
void Attributes_SetDoubleWidth(Attributes* a, bool on) { SetBit(a, 1, on); }
void Attributes_SetUnderline(Attributes* a, bool on) { SetBit(a, 2, on); }
void Attributes_SetStrikeout(Attributes* a, bool on) { SetBit(a, 3, on); }
void Attributes_SetInvert(Attributes* a, bool on) { SetBit(a, 4, on); }
bool Attributes_GetDoubleHeight(const Attributes* a) { return *a & 0x01; }
bool Attributes_GetDoubleWidth(const Attributes* a) { return *a & 0x02; }
bool Attributes_GetUnderline(const Attributes* a) { return *a & 0x04; }
bool Attributes_GetStrikeout(const Attributes* a) { return *a & 0x08; }
bool Attributes_GetInvert(const Attributes* a) { return *a & 0x10; }
uint8_t Attributes_GetByte(const Attributes* a) { return *a; }

bool Attributes_SetByte(Attributes* a, uint8_t value)
{
    // Only bits 0 to 4 have a meaning, so 31 is the largest value taken. A refused value leaves *a
    // as it was.
    if (value >= 32)
        return false;
    *a = value;
    return true;
}

// ---- set-up and the text file ----

int Heatprint_API_Init(const char* name)
{
    DebugLine("WARN Called");
    if (!name)
        return HEATPRINT_INVALID;
    // Keeps at most 100 characters of the name, cutting a longer one, and always ends it with a
    // zero byte.
    std::snprintf(portName, sizeof portName, "%s", name);
    // Clearing the queue is the first exchange, so its result also shows whether the port and
    // printer respond. The name stays stored even on failure, and later calls use it.
    return ClearQueue();
}

int Heatprint_API_SetOutput(int mode)
{
    // Closed on every call, even when the mode does not change; the next text opens the file again
    // by name in the current working directory.
    CloseTextFile();
    outputMode = mode;
    // Hands back the stored mode, not a HEATPRINT_* result.
    return outputMode;
}

void Heatprint_API_clearFile()
{
    // In printer mode the file is left untouched.
    if (!ToFile())
        return;
    // The old descriptor has to go first, or the assignment below would lose it.
    CloseTextFile();
    // Empties the file and keeps it open for the texts that follow. With O_APPEND each write lands
    // at the current end, even if the file was changed from outside meanwhile. If the open fails,
    // textFd stays negative and the next write tries again, without truncating.
    textFd = ::open(HEATPRINT_OUTPUT_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0666);
    if (textFd < 0)
        Lib_Line("ERR ERROR! Cannot open file '%s'!\n\n", HEATPRINT_OUTPUT_FILE_NAME);
}

int Heatprint_API_Deinit()
{
    DebugLine("WARN Called and OK");
    CloseTextFile();
    // Only the descriptors are released. Port name and output mode remain, so a later exchange
    // opens the port again without a new Init.
    PacketSender_Close();
    return HEATPRINT_OK;
}

int Heatprint_API_printToFile(const char* bytes, uint32_t length)
{
    // Opened on first use and without O_TRUNC, so text already in the file is kept. The output
    // mode is not looked at here; that is left to the callers.
    if (textFd < 0)
        textFd = ::open(HEATPRINT_OUTPUT_FILE_NAME, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (textFd < 0) {
        Lib_Line("ERR ERROR! Cannot open file '%s'!\n\n", HEATPRINT_OUTPUT_FILE_NAME);
        return HEATPRINT_OK;
    }
    // Stops at a zero byte or at `length`, whichever comes first; a null pointer counts as empty
    // text and writes nothing.
    size_t n = bytes ? ::strnlen(bytes, length) : 0;
    // write may take only part of the text: if 4 of 10 bytes go out, the loop continues with the
    // remaining 6. An interrupted call is repeated, while any other error ends the loop.
    while (n > 0) {
        const ssize_t w = ::write(textFd, bytes, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        bytes += w;
        n -= static_cast<size_t>(w);
    }
    return HEATPRINT_OK;
}

// ---- text ----

int Heatprint_API_Print(const char* utf8, uint32_t length)
{
    DebugLine("WARN API function Print called");
    // Must come before the conversion, whose output needs length + 1 bytes: 2048 just fits the
    // array below and 2049 is refused.
    if (length > HEATPRINT_MAX_TEXT) {
        Lib_Line("ERR Print string too big");
        return HEATPRINT_INVALID;
    }
    // The file takes UTF-8, so the text goes there unconverted.
    if (ToFile())
        return Heatprint_API_printToFile(utf8, length);
    char cp866[HEATPRINT_MAX_TEXT + 1];
    if (!convertUTF8ToCP866(utf8, cp866, length)) {
        Lib_Line("ERR Error convert string");
        return HEATPRINT_INVALID;
    }
    // The length is measured anew, since conversion can shorten the text: ten Cyrillic letters are
    // 20 bytes in UTF-8 and 10 in CP866.
    return Heatprint_API_PrintCp866(cp866, static_cast<uint32_t>(std::strlen(cp866)));
}

int Heatprint_API_PrintCp866(const char* cp866, uint32_t length)
{
    DebugLine("WARN API function PrintCp866 called");
    if (length > HEATPRINT_MAX_TEXT) {
        Lib_Line("ERR Print string too big");
        return HEATPRINT_INVALID;
    }
    if (ToFile()) {
        if (length == 0) {
            Lib_Line("ERR stringSize == 0");
            return HEATPRINT_BUFFER_FULL;
        }
        // Box drawing and the signs take three bytes in UTF-8.
        uint32_t capacity = 3 * length + 1;
        // At most 3 * 2048 + 1 = 6145 bytes, as the length was limited above.
        std::unique_ptr<char[]> utf8(new (std::nothrow) char[capacity]);
        if (!utf8) {
            Lib_Line("ERR Error create memory");
            return HEATPRINT_OK;
        }
        // On entry `capacity` is the room in the buffer; on return it is the number of bytes
        // written without the ending zero, which is just the length the file write needs.
        if (!convertCP866ToUTF8(utf8.get(), cp866, length, &capacity)) {
            Lib_Line("ERR Print string error");
            return HEATPRINT_OK;
        }
        return Heatprint_API_printToFile(utf8.get(), capacity);
    }
    WorkPacket w(HEATPRINT_CMD_PRINT_TEXT);
    // Fails when the text does not fit, and also when it holds 0x02, 0x03 or 0x1F, which would
    // break the framing or split the parameter.
    if (!Packet_InsertParamString(&w.packet, reinterpret_cast<const uint8_t*>(cp866), length)) {
        Lib_Line("ERR Error Print. Invalid string size %d\n", static_cast<int>(length));
        return HEATPRINT_INVALID;
    }
    return Transact(&w.packet, "WARN Print OK", "WARN Print Error");
}

int Heatprint_API_SetFont(int font)
{
    if (ToFile()) {
        DebugLine("WARN Skip SetFont\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function SetFont called");
    WorkPacket w(HEATPRINT_CMD_SET_FONT);
    // The number is not checked here. A negative one turns into a large unsigned value (-1 into
    // 4294967295), and it is up to the printer's answer whether a font is accepted.
    if (!Packet_InsertParamUint32(&w.packet, static_cast<uint32_t>(font)))
        return HEATPRINT_INVALID;
    return Transact(&w.packet, "WARN Set font OK", "WARN Set font FAIL");
}

int Heatprint_API_SetAttributes(int doubleHeight, int doubleWidth, int underline, int strikeout, int invert)
{
    if (ToFile()) {
        DebugLine("WARN Skip Heatprint_API_SetAttributes\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function SetAttributes called");
    WorkPacket w(HEATPRINT_CMD_SET_ATTRIBUTES);
    // All five attributes travel in one byte, so each call replaces the whole set; a caller who
    // wants to change one must pass the other four as well.
    if (!Packet_InsertParamUint32(&w.packet, AttributeByte(doubleHeight, doubleWidth, underline, strikeout, invert)))
        return HEATPRINT_INVALID;
    return Transact(&w.packet, "WARN Set attributes OK", "WARN Set attributes FAIL");
}

int Heatprint_API_SetFontAttributes(int font, int doubleHeight, int doubleWidth, int underline, int strikeout,
                                    int invert, int /*unused*/)
{
    if (ToFile()) {
        DebugLine("WARN Skip Heatprint_API_SetFontAttributes\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function SetFont called");
    {
        // The inner block ends this packet before the next one is built, so the two work buffers
        // are not needed at the same time.
        WorkPacket w(HEATPRINT_CMD_SET_FONT);
        if (!Packet_InsertParamUint32(&w.packet, static_cast<uint32_t>(font)))
            return HEATPRINT_INVALID;
        int r = Transact(&w.packet, "WARN Set font OK", "WARN Set font FAIL");
        // Only a missing answer stops here. A refusal of the font is logged by Transact and not
        // returned: if the attributes are then accepted, the call yields HEATPRINT_OK.
        if (r == HEATPRINT_NO_ANSWER)
            return r;
        // A refused font still leaves the attributes worth setting.
    }
    WorkPacket w(HEATPRINT_CMD_SET_ATTRIBUTES);
    if (!Packet_InsertParamUint32(&w.packet, AttributeByte(doubleHeight, doubleWidth, underline, strikeout, invert)))
        return HEATPRINT_INVALID;
    return Transact(&w.packet, "WARN Set attributes OK", "WARN Set attributes FAIL");
}

// ---- paper movement and pictures ----

int Heatprint_API_LineFeed()
{
    if (ToFile()) {
        DebugLine("WARN Skip line feed\n");
        // This newline is what separates lines in the text file, since the print functions add
        // none of their own.
        return Heatprint_API_printToFile("\n", 1);
    }
    DebugLine("WARN API function LineFeed called");
    WorkPacket w(HEATPRINT_CMD_LINE_FEED);
    return Transact(&w.packet, "WARN Line feed OK", "WARN Line feed FAIL");
}

int Heatprint_API_FeedPoints(uint32_t lines)
{
    if (ToFile()) {
        DebugLine("WARN Skip feed points\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function FeedPoints called");
    // All-zero rows one byte wide: printing them leaves no dots and just moves the paper.
    static const uint8_t blank[kFeedChunkLines] = {};
    while (lines > 0) {
        // 250 lines, for example, go out as pictures of 100, 100 and 50 rows; 0 lines make no
        // exchange at all.
        uint32_t chunk = lines < kFeedChunkLines ? lines : kFeedChunkLines;
        int r = Heatprint_API_PrintGraphic(1, 1, static_cast<uint8_t>(chunk), blank);
        // Chunks already accepted are not taken back, so after an error part of the feed may still
        // happen.
        if (r != HEATPRINT_OK)
            return r;
        lines -= chunk;
    }
    return HEATPRINT_OK;
}

int Heatprint_API_Cut(int /*kind*/)
{
    // The mechanism cuts by itself; there is no cutter command.
    return HEATPRINT_OK;
}

int Heatprint_API_PrintGraphic(uint8_t ratio, uint8_t width, uint8_t height, const uint8_t* bitmap)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_PrintGraphic\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function PrintGraphic called");
    // Widened to size_t before multiplying. A picture without area may come with a null bitmap;
    // any other needs one.
    size_t bytes = size_t(width) * height;
    if (bytes && !bitmap)
        return HEATPRINT_INVALID;
    WorkPacket w(HEATPRINT_CMD_RASTER);
    // Parameters carry no names in the packet, so their order gives them their meaning: ratio,
    // width in bytes, height in rows, then the data.
    if (!Packet_InsertParamUint32(&w.packet, ratio)) {
        Lib_Line("ERR Error insert param ratio in packet\n");
        return HEATPRINT_INVALID;
    }
    if (!Packet_InsertParamUint32(&w.packet, width)) {
        Lib_Line("ERR Error insert param width in packet\n");
        return HEATPRINT_INVALID;
    }
    if (!Packet_InsertParamUint32(&w.packet, height)) {
        Lib_Line("ERR Error insert param height in packet\n");
        return HEATPRINT_INVALID;
    }
    // Each byte takes two hex digits, so the work buffer and not the uint8_t arguments sets the
    // real limit: 255 x 255 would need 130050 digits and is refused here.
    if (!Packet_InsertParamBuffer(&w.packet, bitmap, bytes)) {
        Lib_Line("ERR Error insert param buffer in packet\n");
        return HEATPRINT_INVALID;
    }
    return Transact(&w.packet, "WARN PrintGraphic queue OK", "WARN PrintGraphic queue FAIL");
}

int Heatprint_API_PrintQrCode(const char* text, uint32_t length)
{
    if (ToFile()) {
        Lib_Line("WARN Skip print QR-code\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function PrintQrCode called");
    // Over 31 KB, so it is kept on the heap rather than on the stack beside the raster and the
    // work buffers.
    std::vector<uint8_t> matrix(size_t(kQrMatrixSide) * kQrMatrixSide);
    // Null text skips the encoder and gives side 0, which the check below turns into
    // HEATPRINT_INVALID.
    int side = text ? QrEncode(0, text, length, matrix.data()) : 0;
    DebugLine("WARN Calculated QR side %d\n\n", side);
    // Sides grow in steps of 4 from 21, so the largest one that passes is 93.
    if (side > kQrMaxSide) {
        Lib_Line("ERR Error. QR code too large: %d\n\n", side);
        return HEATPRINT_INVALID;
    }
    if (side < 1) {
        Lib_Line("ERR Error generate QR code\n");
        return HEATPRINT_INVALID;
    }
    int ratio = getQrRatio(side);
    DebugLine("WARN Graphic ratio for QR %d\n\n", ratio);
    // Modules per line, rounded down to whole bytes. Side 21 has ratio 8: 384 / 8 = 48 modules.
    // Side 25 has ratio 7: 384 / 7 = 54, rounded down to 48.
    int lineModules = kQrDotsPerLine / ratio / 8 * 8;
    // Centres the symbol: for side 21, (48 - 21) / 2 = 13 light modules on the left. It cannot be
    // negative, because at ratio 4 the line holds 96 modules, the largest side allowed.
    int margin = (lineModules - side) / 2;
    // Rounds up to whole bytes: (26 + 21 + 7) / 8 = 6 for side 21. Side 93 has margin 1 and needs
    // (2 + 93 + 7) / 8 = 12, so its 93 rows take 1116 of the 1152 bytes.
    int lineBytes = (2 * margin + side + 7) / 8;

    uint8_t raster[kQrRasterSize] = {};
    for (int r = 0; r < side; ++r)
        for (int c = 0; c < side; ++c) {
            // Rows of the matrix lie 177 cells apart, not `side`. Light modules are skipped, as
            // the raster starts out all zero.
            if (!matrix[size_t(r) * kQrMatrixSide + c])
                continue;
            int x = margin + c;
            // Rows are packed without gaps, with the leftmost module in the highest bit. With
            // margin 13, column 0 falls at x = 13: byte 1 of its row, bit 7 - 5 = 2, mask 0x04.
            size_t at = size_t(r) * lineBytes + x / 8;
            if (at < sizeof raster)
                raster[at] = static_cast<uint8_t>(raster[at] | (1u << (7 - x % 8)));
        }

    // Leaves blank paper above the symbol, which a QR reader needs around it; the margin does the
    // same at the sides and the last feed below.
    int r = Heatprint_API_FeedPoints(kQrQuietLines);
    if (r != HEATPRINT_OK) {
        Lib_Line("ERR QR code FeedPoints FAIL");
        return r;
    }
    // The casts lose nothing: the ratio is 4 to 8, a row has at most 12 bytes and there are at
    // most 93 rows.
    r = Heatprint_API_PrintGraphic(static_cast<uint8_t>(ratio), static_cast<uint8_t>(lineBytes),
                                   static_cast<uint8_t>(side), raster);
    if (r != HEATPRINT_OK) {
        Lib_Line("ERR ratio: %d lineBytes: %d side: %d error: %d\n\n", ratio, lineBytes, side, r);
        Lib_Line("ERR Print QR code FAIL");
        return r;
    }
    // The result of this last feed is the result of the whole call, although the printer has
    // accepted the symbol by then.
    return Heatprint_API_FeedPoints(kQrQuietLines);
}

// ---- state and service ----

int Heatprint_API_GetPrinterInfo(PrinterInfo* info)
{
    DebugLine("WARN API function GetPrinterInfo called");
    if (!info)
        return HEATPRINT_INVALID;
    // No exchange here: the file counts as a printer with paper that is ready. The three flags not
    // set keep what the caller had in them, which is 0 in a fresh PrinterInfo.
    if (ToFile()) {
        info->isPaperDetected = 1;
        info->reserved = 0;
        info->notReadyFlag = 0;
        return HEATPRINT_OK;
    }
    WorkPacket w(HEATPRINT_CMD_STATE);
    if (!Exchange(&w.packet))
        return HEATPRINT_NO_ANSWER;
    int r = checkResponseCode(&w.packet);
    if (r != HEATPRINT_OK)
        return r;
    // The order of this table is the order of the parameters in the answer, since each read takes
    // the next one; rearranging the rows would mix up the flags.
    struct {
        const char* name;
        uint8_t* flag;
    } flags[] = {
        {"printingFlag", &info->printingFlag},
        {"printBlockedOverheat", &info->printBlockedOverheat},
        {"printBlockedNoPaper", &info->printBlockedNoPaper},
        {"isPaperDetected", &info->isPaperDetected},
    };
    for (auto& f : flags) {
        uint32_t v = 0;
        // These four are required. When one cannot be read, the call ends with the fields before
        // it already overwritten, so `info` should be used only after HEATPRINT_OK.
        if (Packet_GetParamUint32(&w.packet, &v) != PACKET_PARAM_OK) {
            Lib_Line("ERR Error read param %s\n", f.name);
            return HEATPRINT_BAD_ANSWER;
        }
        *f.flag = v ? 1 : 0;
    }
    uint32_t fifth = 0;
    // The fifth value is optional: if it is missing or unreadable, the flag becomes 0 and the call
    // still succeeds.
    info->notReadyFlag = Packet_GetParamUint32(&w.packet, &fifth) == PACKET_PARAM_OK && fifth ? 1 : 0;
    info->reserved = 0;
    DebugLine("WARN GetPrinterInfo OK\n");
    return HEATPRINT_OK;
}

int Heatprint_API_SetBurnParameters(uint32_t first, uint32_t second)
{
    if (ToFile()) {
        DebugLine("WARN Skip Heatprint_API_SetBurnParameters\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function SetBurnParameters called");
    WorkPacket w(HEATPRINT_CMD_BURN_PARAMETERS);
    // `first` must go in before `second`; || evaluates from left to right and stops at the first
    // insertion that fails.
    if (!Packet_InsertParamUint32(&w.packet, first) || !Packet_InsertParamUint32(&w.packet, second))
        return HEATPRINT_INVALID;
    return Transact(&w.packet, "WARN SetBurnParameters OK", "WARN SetBurnParameters FAIL");
}

int Heatprint_API_GetFirmwareVersion(uint32_t* version)
{
    DebugLine("WARN API function GetFirmwareVersion called");
    if (!version)
        return HEATPRINT_INVALID;
    // There is no file-mode branch, so the printer is asked in either output mode.
    WorkPacket w(HEATPRINT_CMD_VERSION);
    if (!Exchange(&w.packet))
        return HEATPRINT_NO_ANSWER;
    int r = checkResponseCode(&w.packet);
    if (r != HEATPRINT_OK) {
        Lib_Line("ERR Get version FAIL");
        return r;
    }
    // Reads the parameter after the result code straight into the caller's variable.
    if (Packet_GetParamUint32(&w.packet, version) != PACKET_PARAM_OK) {
        Lib_Line("ERR Error read param version\n");
        return HEATPRINT_BAD_ANSWER;
    }
    DebugLine("WARN Get version OK\n");
    return HEATPRINT_OK;
}

int Heatprint_API_GetLibraryVersion(uint32_t* major, uint32_t* minor)
{
    DebugLine("WARN API function GetLibraryVersion called");
    // Either pointer may be null when the caller wants only the other number. The values are
    // constants, and the printer is not asked.
    if (major)
        *major = 3;
    if (minor)
        *minor = 3;
    return HEATPRINT_OK;
}

int Heatprint_API_Reset()
{
    DebugLine("WARN API function reset called");
    // The queue goes first; if that fails, font and attributes are left alone.
    int r = ClearQueue();
    if (r != HEATPRINT_OK)
        return r;
    // Back to font 1 with all attributes off. In file mode this step is skipped and returns
    // HEATPRINT_OK.
    return Heatprint_API_SetFontAttributes(1, 0, 0, 0, 0, 0);
}

int Heatprint_API_Reboot(uint32_t bootFlag)
{
    DebugLine("WARN API function Reboot called");
    // Only 0 and 1 are accepted; nothing is sent for other values.
    if (bootFlag >= 2)
        return HEATPRINT_INVALID;
    WorkPacket w(HEATPRINT_CMD_REBOOT);
    Packet_InsertParamUint32(&w.packet, bootFlag);
    // Done here because this call bypasses Exchange, which reports only success or failure, while
    // the cases below need the exact status.
    Packet_InsertCrc(&w.packet);
    switch (PacketSender_Exchange(portName, &w.packet)) {
    case PACKET_SENDER_OK:
        DebugLine("WARN Exchange OK. Packet received: %.*s\n", static_cast<int>(Packet_GetNumOfElements(&w.packet)),
                reinterpret_cast<const char*>(Packet_GetBufferPtr(&w.packet)));
        return checkResponseCode(&w.packet);
    case PACKET_SENDER_NO_ANSWER:
        // A rebooting printer may well go quiet.
        return HEATPRINT_OK;
    case PACKET_SENDER_BAD_CRC:
    case PACKET_SENDER_WRONG_CODE: {
        uint32_t result = 0;
        if (Packet_GetParamUint32(&w.packet, &result) != PACKET_PARAM_OK)
            return HEATPRINT_OK;
        if (result != 0) {
            Lib_Line("ERR Reboot FAIL");
            // The read above has already moved past the result, so the position is set back to
            // just after the command code. checkResponseCode then reads the same value again: a 2,
            // for instance, comes out as HEATPRINT_BUFFER_FULL.
            w.packet.parseIndex = 2;
            return checkResponseCode(&w.packet);
        }
        Lib_Line("ERR Error exchange packet");
        return HEATPRINT_NO_ANSWER;
    }
    case PACKET_SENDER_OPEN_FAILED:
    case PACKET_SENDER_WRITE_FAILED:
    default:
        // The request never reached the printer.
        Lib_Line("ERR Error exchange packet");
        return HEATPRINT_NO_ANSWER;
    }
}

// ---- operations this printer does not offer ----

int Heatprint_API_PrintDiagnosticPage()
{
    // The same pattern holds for the operations below: HEATPRINT_OK in file mode,
    // HEATPRINT_NOT_SUPPORTED with the printer, and no packet in either case. The mode must
    // therefore be tested first.
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_PrintDiagnosticPage\n");
        return HEATPRINT_OK;
    }
    DebugLine("WARN API function print diagnostic page called");
    return HEATPRINT_NOT_SUPPORTED;
}

// The parameters are unnamed because none is used: `data` is not read and may be null.
int Heatprint_API_PrintBarCode(int, int, int, int, const char*, uint32_t)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_PrintBarCode\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

// The request is not touched, so its answer buffer and answerLength keep the caller's values.
int Heatprint_API_DirectCommand(HeatprintDirectCommand*)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_DirectCommand\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

// The image is neither read nor kept; the caller may free it at once.
int Heatprint_API_LoadDesign(const uint8_t*, uint32_t)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_LoadDesign\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

int Heatprint_API_SetDesignParam(uint32_t, const uint8_t*, uint32_t)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_SetDesignParam\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

int Heatprint_API_InitDesignParams()
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_InitDesignParams\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

// Puts nothing in the text file, so a design block leaves no trace there but the log line.
int Heatprint_API_PrintDesignBlock(uint32_t, uint32_t)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_PrintDesignBlock\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}

// The text is not stored, in either mode.
int Heatprint_API_SetString(uint32_t, const char*, uint32_t)
{
    if (ToFile()) {
        Lib_Line("WARN Skip Heatprint_API_SetString\n");
        return HEATPRINT_OK;
    }
    return HEATPRINT_NOT_SUPPORTED;
}
