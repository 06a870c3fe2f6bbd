// Pictures and the logo (see picture.h). Images arrive as raw bytes on the
// main channel after our ACK; they are checked against the work buffers
// before anything is received, so no image is ever read or built past them.
// Printing goes out in raster pieces that fit one printer packet.
#include "picture.h"

#include "CLogHelper.h"
#include "command_buffer_linux.h"
#include "ffunc.h"
#include "heatprint.h"
#include "network_linux.h"
#include "non_volatile_memory.h"
#include "params.h"
#include "result_codes.h"
#include "solum_memory_linux.h"
#include "timer.h"

#include "heatprint/heatprint_API.h"
#include "platform/root.h"
#include "pngmono/pngmono.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The file or received image, and the printer raster being built.
uint8_t Buffer[PICTURE_BUFFER_SIZE];
uint8_t Buffer1[PICTURE_BUFFER_SIZE];

constexpr uint8_t ACK = 0x06;
constexpr uint32_t BYTE_WAIT_TICKS = 200;  // 2 s for each image byte
constexpr uint32_t BYTE_POLL_TICKS = 5;    // 50 ms


// Windows bitmap of one bit per pixel, as the picture store writes it.
constexpr size_t BMP_FILE_SIZE = 2;
constexpr size_t BMP_OFFSET_BYTES = 6;     // our own use of a reserved field
constexpr size_t BMP_DATA_AT = 10;
constexpr size_t BMP_INFO_SIZE = 14;
constexpr size_t BMP_WIDTH = 18;
constexpr size_t BMP_HEIGHT = 22;
constexpr size_t BMP_PLANES = 26;
constexpr size_t BMP_BITS = 28;
constexpr size_t BMP_COMPRESSION = 30;
constexpr size_t BMP_DATA_SIZE = 34;
constexpr size_t BMP_X_DENSITY = 38;
constexpr size_t BMP_Y_DENSITY = 42;
constexpr size_t BMP_COLOURS = 46;
constexpr size_t BMP_IMPORTANT = 50;
constexpr size_t BMP_PALETTE = 54;
constexpr size_t BMP_HEADER_SIZE = 54;
constexpr size_t BMP_DATA = 62;            // header and the two palette entries
constexpr uint32_t BMP_DOTS_PER_METRE = 3780;

constexpr uint32_t LOGO_MAX_COUNT = 25000;
constexpr uint16_t LOGO_MIN_ROWS = 8;
constexpr uint16_t LOGO_MAX_ROWS = 220;
constexpr uint16_t LOGO_MAX_DOTS = 576;
constexpr uint32_t LOGO_DOT_LINES = 126;   // a logo always takes this much paper

constexpr uint32_t IMAGE_MAX_DOTS = 512;
constexpr uint32_t PICTURE_MAX_BYTES = 65512;  // row bytes x height must stay below
constexpr uint32_t GRAPHICS_MAX_ROWS = 400;
constexpr uint32_t PNG_MAX_COUNT = 20000;
constexpr uint32_t PNG_MAX_ROWS = 512;

constexpr size_t ALIGN_LIMIT = 64;         // an image ends at byte 64 of the raster row at the latest
constexpr size_t RASTER_MARGIN = 4;        // white bytes before raw and PNG images
constexpr size_t PIECE_ROWS = 100;
constexpr size_t PNG_PIECE_ROWS = 150;
constexpr size_t PACKET_BITMAP_BYTES = 2016;  // 28 rows of 72 bytes fit one printer packet


uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

std::string stateFile(const char* name) { return Platform_Path(std::string(SOLUM_MEMORY_DIR) + name); }
std::string logoPath() { return stateFile("logo.bmp"); }
std::string pictureDir() { return stateFile("Pictures"); }

// Bitmap rows are padded to whole 32-bit words.
size_t bmpStride(uint32_t width) { return ((static_cast<size_t>(width) + 31) / 32) * 4; }
size_t rowBytesOf(uint32_t width) { return (static_cast<size_t>(width) + 7) / 8; }
// The low bits of an image row's last byte that lie beyond its width.
uint8_t beyondWidth(uint32_t width) { return width % 8 ? static_cast<uint8_t>(0xFFu >> (width % 8)) : 0; }

void setLogoBit(bool on)
{
    if (on)
        config[CONFIG_PRINT_OPTIONS] |= PRINT_MODE_LOGO;
    else
        config[CONFIG_PRINT_OPTIONS] &= static_cast<uint8_t>(~PRINT_MODE_LOGO);
    UpdateConfig();
}

// ---- Raw bytes from the command channel ----

void sendAck()
{
    CommandBuffer_SendChar(ACK);
    CommandBuffer_Flush();
}

// Waits up to 2 s for a byte of the main command channel, serving the
// network meanwhile.
bool nextChannelByte(uint8_t* byte)
{
    uint32_t start = Timer_GetCounter();
    for (;;) {
        if (CommandBuffer_GetCount() > 0) {
            *byte = CommandBuffer_GetChar();
            return true;
        }
        if (Timer_GetCounter() - start >= BYTE_WAIT_TICKS)
            return false;
        Network_Process();
        CommandBuffer_WaitMain(BYTE_POLL_TICKS);
    }
}

bool receive(uint8_t* dest, size_t count, const char* what)
{
    for (size_t i = 0; i < count; ++i) {
        if (!nextChannelByte(dest + i)) {
            CLOG(LOG_WARN, "%s stopped after %u of %u bytes", what, unsigned(i), unsigned(count));
            return false;
        }
    }
    return true;
}

// ---- Files ----

// Reads at most `capacity` bytes of the file; false when it does not open.
bool readFile(const std::string& path, uint8_t* dest, size_t capacity, size_t* got)
{
    int fd = ::open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < capacity) {
        ssize_t n = ::read(fd, dest + done, capacity - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::close(fd);
    *got = done;
    return true;
}

// Names of the picture directory, in directory order.
std::vector<std::string> pictureFiles()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(pictureDir().c_str());
    if (!dir)
        return names;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        // A write cut short leaves its temporary file: not a picture.
        const bool temporary = name.size() > std::strlen(SOLUM_TEMP_SUFFIX) &&
                               name.compare(name.size() - std::strlen(SOLUM_TEMP_SUFFIX), std::string::npos,
                                            SOLUM_TEMP_SUFFIX) == 0;
        if (name != "." && name != ".." && !temporary)
            names.push_back(name);
    }
    ::closedir(dir);
    return names;
}

std::string numberPrefix(uint32_t number) { return std::to_string(number) + "_"; }

bool startsWith(const std::string& text, const std::string& prefix)
{
    return text.compare(0, prefix.size(), prefix) == 0;
}

// ---- Parameters ----

// The next request field, raw: ReadParam turns control bytes into spaces,
// and a name must be checked before that.
std::string peekField()
{
    std::string field;
    const uint8_t* end = CmdData + CmdDataSize;
    for (const uint8_t* p = NextParmIn; p < end && *p != FS_BYTE; ++p)
        field.push_back(static_cast<char>(*p));
    return field;
}

// A picture name becomes part of a path: no separators, no parent
// references, no control bytes.
bool nameIsSafe(const std::string& name)
{
    if (name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return false;
    for (char c : name) {
        uint8_t b = static_cast<uint8_t>(c);
        if (b < 0x20 || b == 0x7F)
            return false;
    }
    return true;
}

uint8_t readName(std::string* name)
{
    if (!nameIsSafe(peekField())) {
        CLOG(LOG_WARN, "picture name refused");
        ReadParam(nullptr, 0, 0);  // step over the field
        return RESULT_PARAM;
    }
    uint16_t length = 0;
    uint8_t r = ReadParam(&length, 1, 100);
    if (r)
        return r;
    name->assign(Param, length);
    return 0;
}

// ---- Rasters ----

// Prints `rows` raster rows of `width` bytes, each filled by fill(row, out)
// into a zeroed row, in pieces of at most `pieceRows` rows that also fit one
// printer packet. 0, 9 when text before could not be printed, or the
// printer library's code.
template <class Fill>
uint8_t printRaster(size_t width, size_t rows, size_t pieceRows, Fill fill)
{
    if (rows == 0 || width == 0 || width > 255 || PrintLayer_IsOff())
        return 0;
    if (flushCharBuffer() != 0)
        return PRINT_ERR_PRINTER;
    size_t perPiece = std::min({pieceRows, PACKET_BITMAP_BYTES / width, size_t(255)});
    if (perPiece == 0)
        perPiece = 1;
    for (size_t at = 0; at < rows;) {
        size_t n = std::min(perPiece, rows - at);
        std::memset(Buffer1, 0, n * width);
        for (size_t i = 0; i < n; ++i)
            fill(at + i, Buffer1 + i * width);
        int r = PrintLayer_WithBusyRetries([&] {
            return Heatprint_API_PrintGraphic(0, static_cast<uint8_t>(width), static_cast<uint8_t>(n), Buffer1);
        });
        if (r != 0) {
            CLOG(LOG_ERROR, "raster of %u rows at row %u: %d", unsigned(n), unsigned(at), r);
            return static_cast<uint8_t>(r);
        }
        at += n;
    }
    return 0;
}

// A stored bitmap read into Buffer: `size` bytes of it are there.
struct Bitmap {
    size_t size;
    uint32_t width;
    uint32_t height;
    size_t stride;
    size_t rowBytes;

    explicit Bitmap(size_t got)
        : size(got), width(le16(Buffer + BMP_WIDTH)), height(le16(Buffer + BMP_HEIGHT)), stride(bmpStride(width)),
          rowBytes(rowBytesOf(width))
    {
    }
    // Image row `row` (0 = top) inverted into `out` at `offset`, at most
    // `room` bytes; rows the file lacks stay white.
    void copyRow(size_t row, uint8_t* out, size_t offset, size_t room) const
    {
        size_t start = BMP_DATA + (height - 1 - row) * stride;
        size_t n = std::min(rowBytes, room);
        for (size_t j = 0; j < n && start + j < size; ++j) {
            uint8_t v = static_cast<uint8_t>(~Buffer[start + j]);
            if (j + 1 == rowBytes)
                v &= static_cast<uint8_t>(~beyondWidth(width));
            out[offset + j] = v;
        }
    }
};

} // namespace

size_t Picture_AlignOffset(uint32_t alignment, size_t rowBytes, size_t storedOffset)
{
    if (rowBytes >= ALIGN_LIMIT)
        return 0;
    size_t offset;
    switch (alignment) {
    case 1: offset = (PICTURE_RASTER_ROW - rowBytes) / 2; break;
    case 2: offset = ALIGN_LIMIT - rowBytes; break;
    case 3: offset = storedOffset; break;
    default: offset = alignment / 8; break;
    }
    if (offset + rowBytes > ALIGN_LIMIT)
        offset = ALIGN_LIMIT - rowBytes;
    return offset;
}

void Picture_Init() { PrintLayer_SetLogoPrinter(PrintLogo); }

// ---- Logo ----

uint8_t PrintLogo()
{
    size_t got = 0;
    if (!readFile(logoPath(), Buffer, sizeof Buffer, &got) || got < BMP_DATA) {
        CLOG(LOG_WARN, "no logo to print");
        return RESULT_NO_DATA;
    }
    Bitmap logo(got);
    if (logo.height < LOGO_DOT_LINES) {
        uint8_t r = FeedPoints(LOGO_DOT_LINES - logo.height);
        if (r || logo.height == 0)
            return r;
    }
    return printRaster(PICTURE_RASTER_ROW, logo.height, PIECE_ROWS,
                       [&](size_t row, uint8_t* out) { logo.copyRow(row, out, 0, PICTURE_RASTER_ROW); });
}

uint8_t FnProgramLogo()
{
    uint32_t count = 0;
    uint8_t r = ReadParamLong(&count, 1);
    if (r)
        return r;
    if (count > LOGO_MAX_COUNT)
        return RESULT_PARAM;
    sendAck();

    // The first byte is not part of the file.
    size_t kept = 0;
    bool refused = false;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t byte = 0;
        if (!nextChannelByte(&byte)) {
            CLOG(LOG_WARN, "logo stopped after %u of %u bytes", unsigned(i), unsigned(count));
            return ERROR_TIMEOUT;
        }
        if (i == 0)
            continue;
        Buffer[kept++] = byte;
        if (kept == BMP_HEADER_SIZE) {
            uint16_t width = le16(Buffer + BMP_WIDTH), height = le16(Buffer + BMP_HEIGHT);
            refused = le16(Buffer + BMP_BITS) != 1 || height < LOGO_MIN_ROWS || height > LOGO_MAX_ROWS ||
                      width > LOGO_MAX_DOTS;
        }
    }
    // A file too short to hold its header would be read as garbage.
    if (refused || kept < BMP_HEADER_SIZE) {
        CLOG(LOG_WARN, "logo refused");
        ::unlink(logoPath().c_str());
        setLogoBit(false);
        return RESULT_PARAM;
    }
    // A failed write keeps the old logo, if any, whole.
    if (!SolumMemory_WriteFileAtomic(logoPath(), Buffer, kept))
        return RESULT_STATE;
    setLogoBit(true);
    return 0;
}

uint8_t FnEraseLogo()
{
    ::unlink(logoPath().c_str());
    setLogoBit(false);
    return 0;
}

// ---- Stored pictures ----

uint8_t FnLoadPicture()
{
    uint32_t width = 0, height = 0, alignment = 0, number = 0;
    uint8_t r = ReadParamLong(&width, 1);
    if (!r)
        r = ReadParamLong(&height, 1);
    if (!r)
        r = ReadParamLong(&alignment, 1);
    std::string name;
    if (!r)
        r = readName(&name);
    if (!r)
        r = ReadParamLong(&number, 0);
    if (r)
        return r;
    const size_t rowBytes = rowBytesOf(width), stride = bmpStride(width);
    if (width > IMAGE_MAX_DOTS || rowBytes * height >= PICTURE_MAX_BYTES)
        return RESULT_PARAM;
    // The whole file must fit the buffer that prints it.
    const size_t dataSize = stride * height;
    if (BMP_DATA + dataSize > sizeof Buffer) {
        CLOG(LOG_WARN, "picture of %u x %u does not fit", unsigned(width), unsigned(height));
        return RESULT_PARAM;
    }
    const size_t offset = Picture_AlignOffset(alignment == 3 ? 0 : alignment, rowBytes, 0);

    sendAck();
    if (!receive(Buffer1, rowBytes * height, "picture"))
        return ERROR_TIMEOUT;

    // Top row first from the host, bottom row first in the file; black is
    // a clear bit there, and everything beyond the width is white.
    std::memset(Buffer + BMP_DATA, 0xFF, dataSize);
    for (size_t row = 0; row < height; ++row) {
        uint8_t* dest = Buffer + BMP_DATA + (height - 1 - row) * stride;
        for (size_t j = 0; j < rowBytes; ++j)
            dest[j] = static_cast<uint8_t>(~Buffer1[row * rowBytes + j]);
        if (rowBytes)
            dest[rowBytes - 1] |= beyondWidth(width);
    }
    std::memset(Buffer, 0, BMP_DATA);
    Buffer[0] = 'B';
    Buffer[1] = 'M';
    PutLE32(Buffer + BMP_FILE_SIZE, static_cast<uint32_t>(dataSize + BMP_DATA));
    PutLE16(Buffer + BMP_OFFSET_BYTES, static_cast<uint16_t>(offset));
    PutLE32(Buffer + BMP_DATA_AT, BMP_DATA);
    PutLE32(Buffer + BMP_INFO_SIZE, 40);
    PutLE32(Buffer + BMP_WIDTH, width);
    PutLE32(Buffer + BMP_HEIGHT, height);
    PutLE16(Buffer + BMP_PLANES, 1);
    PutLE16(Buffer + BMP_BITS, 1);
    PutLE32(Buffer + BMP_COMPRESSION, 0);
    PutLE32(Buffer + BMP_DATA_SIZE, static_cast<uint32_t>(dataSize));
    PutLE32(Buffer + BMP_X_DENSITY, BMP_DOTS_PER_METRE);
    PutLE32(Buffer + BMP_Y_DENSITY, BMP_DOTS_PER_METRE);
    PutLE32(Buffer + BMP_COLOURS, 2);
    PutLE32(Buffer + BMP_IMPORTANT, 0);
    // Palette: black, then white.
    std::memset(Buffer + BMP_PALETTE + 4, 0xFF, 3);

    const std::string dir = pictureDir();
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0 && ::mkdir(dir.c_str(), 0755) != 0)
        CLOG(LOG_ERROR, "cannot create %s: %s", dir.c_str(), std::strerror(errno));
    const std::string prefix = numberPrefix(number);
    for (const std::string& file : pictureFiles()) {
        if (startsWith(file, prefix)) {
            std::printf("Remove %s\n", file.c_str());
            ::unlink((dir + "/" + file).c_str());
        }
    }
    const std::string path = dir + "/" + prefix + name + ".bmp";
    if (!SolumMemory_WriteFileAtomic(path, Buffer, BMP_DATA + dataSize))
        return RESULT_STATE;
    return 0;
}

uint8_t FnGetPictureID()
{
    std::string name;
    uint8_t r = readName(&name);
    if (r)
        return r;
    const std::string key = "_" + name;
    uint32_t found = 255;
    for (const std::string& file : pictureFiles())
        if (file.find(key) != std::string::npos)
            found = static_cast<uint32_t>(std::strtoul(file.c_str(), nullptr, 10));
    WriteParamUL(found);
    return 0;
}

uint8_t FnPrintPicture()
{
    uint32_t alignment = 0, number = 0;
    uint8_t r = ReadParamLong(&alignment, 0);
    if (!r)
        r = ReadParamLong(&number, 1);
    if (r)
        return r;
    const std::string prefix = numberPrefix(number);
    std::string file;
    for (const std::string& candidate : pictureFiles()) {
        if (startsWith(candidate, prefix)) {
            file = candidate;
            break;
        }
    }
    size_t got = 0;
    if (file.empty() || !readFile(pictureDir() + "/" + file, Buffer, sizeof Buffer, &got) || got < BMP_DATA) {
        CLOG(LOG_WARN, "no picture %u", unsigned(number));
        return RESULT_NO_DATA;
    }
    Bitmap picture(got);
    const size_t offset = Picture_AlignOffset(alignment, picture.rowBytes, le16(Buffer + BMP_OFFSET_BYTES));
    // Printed in pieces straight from the file: any height goes.
    return printRaster(PICTURE_RASTER_ROW, picture.height, PIECE_ROWS, [&](size_t row, uint8_t* out) {
        picture.copyRow(row, out, offset, PICTURE_RASTER_ROW - offset);
    });
}

// ---- Images with the print command ----

uint8_t FnPrintGraphics()
{
    if (PrintLayer_IsOff())
        return 0;
    uint32_t width = 0, height = 0, alignment = 0;
    uint8_t r = ReadParamLong(&width, 1);
    if (!r)
        r = ReadParamLong(&height, 1);
    if (!r)
        r = ReadParamLong(&alignment, 1);
    if (r)
        return r;
    if (width > IMAGE_MAX_DOTS || height > GRAPHICS_MAX_ROWS)
        return RESULT_PARAM;
    sendAck();
    const size_t rowBytes = rowBytesOf(width);
    const size_t offset = Picture_AlignOffset(alignment == 3 ? 0 : alignment, rowBytes, 0);
    if (!receive(Buffer, rowBytes * height, "graphics"))
        return ERROR_TIMEOUT;
    // The bytes print as they came: a set bit is a black dot.
    return printRaster(RASTER_MARGIN + offset + rowBytes, height, PIECE_ROWS, [&](size_t row, uint8_t* out) {
        std::memcpy(out + RASTER_MARGIN + offset, Buffer + row * rowBytes, rowBytes);
    });
}

uint8_t FnPrintPng()
{
    if (PrintLayer_IsOff())
        return 0;
    uint32_t count = 0, width = 0, height = 0, alignment = 0;
    uint8_t r = ReadParamLong(&count, 1);
    if (!r)
        r = ReadParamLong(&width, 1);
    if (!r)
        r = ReadParamLong(&height, 1);
    if (!r)
        r = ReadParamLong(&alignment, 1);
    if (r)
        return r;
    if (count > PNG_MAX_COUNT || width > IMAGE_MAX_DOTS || width % 8 != 0 || height > PNG_MAX_ROWS)
        return RESULT_PARAM;
    sendAck();
    if (!receive(Buffer, count, "PNG"))
        return ERROR_TIMEOUT;
    PngMonoImage image;
    int decoded = PngMono_Decode(Buffer, count, IMAGE_MAX_DOTS, PNG_MAX_ROWS, &image);
    if (decoded != PNG_MONO_OK || image.width != width || image.height != height) {
        CLOG(LOG_WARN, "PNG refused: decoder %d, %u x %u", decoded, unsigned(image.width), unsigned(image.height));
        return RESULT_PARAM;
    }
    const size_t rowBytes = width / 8;
    const size_t offset = RASTER_MARGIN + Picture_AlignOffset(alignment == 3 ? 0 : alignment, rowBytes, 0);
    return printRaster(PICTURE_RASTER_ROW, height, PNG_PIECE_ROWS, [&](size_t row, uint8_t* out) {
        for (size_t j = 0; j < rowBytes; ++j)
            out[offset + j] = static_cast<uint8_t>(~image.rows[row * rowBytes + j]);
    });
}
