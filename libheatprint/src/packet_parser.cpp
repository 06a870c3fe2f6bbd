// Packet building and parsing for the printer protocol (see packet_parser.h).
// Called from the printer API on the caller's thread; no state of its own
// besides the constant CRC table.
#include "heatprint/packet_parser.h"

#include <cassert>
#include <cstdio>
#include <cstring>

namespace {

// Builds a request in the caller's buffer as two hex digits of command code, the parameters with a
// separator between them and two hex CRC digits, and takes an answer of that shape apart. To
// build, insert the command code first and the CRC last. To read, clear the packet, fill the
// buffer, set the element count and check the CRC, then take the parameters in order. The Packet
// itself keeps the write end (numOfElements) and the read position (parseIndex).
constexpr uint8_t kCrcPoly = 0x31;
constexpr uint8_t kCrcInit = 0xFF;
constexpr uint16_t kCheckDigits = 2;

struct CrcTable {
    uint8_t v[256];
};

// Entry i is the CRC register after the eight bits of i have gone through it, top bit first: 1
// moves up to 0x80 in seven steps, and the eighth drops that bit and leaves 0x31.
constexpr CrcTable MakeCrcTable()
{
    CrcTable t{};
    for (int i = 0; i < 256; ++i) {
        uint8_t c = static_cast<uint8_t>(i);
        for (int b = 0; b < 8; ++b)
            c = static_cast<uint8_t>((c & 0x80) ? (c << 1) ^ kCrcPoly : (c << 1));
        t.v[i] = c;
    }
    return t;
}

constexpr CrcTable kTable = MakeCrcTable();

const char kHex[] = "0123456789ABCDEF";

int HexValue(uint8_t c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Room left for parameter bytes, keeping the two check digits free.
size_t Room(const Packet* p)
{
    // Both subtractions are guarded because the sizes are unsigned. With 10 elements at most and 3
    // in use, 8 may hold data and 5 are left; a full packet gives 0.
    size_t limit = p->maxNumOfElements >= kCheckDigits ? p->maxNumOfElements - kCheckDigits : 0;
    return limit > p->numOfElements ? limit - p->numOfElements : 0;
}

// Does no bounds check: the callers make sure of two free elements first.
void AppendHexByte(Packet* p, uint8_t b)
{
    p->buffer[p->numOfElements++] = static_cast<uint8_t>(kHex[b >> 4]);
    p->buffer[p->numOfElements++] = static_cast<uint8_t>(kHex[b & 0x0F]);
}

// Delimits the next parameter: [start, end), and moves parseIndex past it.
// Returns PACKET_PARAM_NONE when nothing is left, PACKET_PARAM_EMPTY for an
// empty parameter ended by a separator, PACKET_PARAM_OK otherwise.
int NextParam(Packet* p, uint16_t* start, uint16_t* end)
{
    if (p->numOfElements < kCheckDigits)
        return PACKET_PARAM_NONE;
    // The check digits never count as a parameter. For "401F;;7" and two check digits, with ';' as
    // the separator, checkStart is 7 and the calls give [2,4), an empty parameter, [6,7), then
    // NONE.
    uint16_t checkStart = static_cast<uint16_t>(p->numOfElements - kCheckDigits);
    if (p->parseIndex >= checkStart)
        return PACKET_PARAM_NONE;
    uint16_t i = p->parseIndex;
    while (i < checkStart && p->buffer[i] != PACKET_SEPARATOR)
        ++i;
    *start = p->parseIndex;
    *end = i;
    bool separated = i < checkStart;
    p->parseIndex = separated ? static_cast<uint16_t>(i + 1) : i;
    if (*start == *end)
        return separated ? PACKET_PARAM_EMPTY : PACKET_PARAM_NONE;
    return PACKET_PARAM_OK;
}

} // namespace

const uint8_t Crc8Table[256] = {
#define HP_ROW(i) kTable.v[i], kTable.v[i + 1], kTable.v[i + 2], kTable.v[i + 3], \
    kTable.v[i + 4], kTable.v[i + 5], kTable.v[i + 6], kTable.v[i + 7]
    HP_ROW(0), HP_ROW(8), HP_ROW(16), HP_ROW(24), HP_ROW(32), HP_ROW(40), HP_ROW(48), HP_ROW(56),
    HP_ROW(64), HP_ROW(72), HP_ROW(80), HP_ROW(88), HP_ROW(96), HP_ROW(104), HP_ROW(112), HP_ROW(120),
    HP_ROW(128), HP_ROW(136), HP_ROW(144), HP_ROW(152), HP_ROW(160), HP_ROW(168), HP_ROW(176), HP_ROW(184),
    HP_ROW(192), HP_ROW(200), HP_ROW(208), HP_ROW(216), HP_ROW(224), HP_ROW(232), HP_ROW(240), HP_ROW(248),
#undef HP_ROW
};

uint8_t Crc8(const uint8_t* data, size_t length)
{
    uint8_t crc = kCrcInit;
    for (size_t i = 0; i < length; ++i)
        crc = Crc8Table[crc ^ data[i]];
    return crc;
}

void Packet_Init(Packet* packet, uint8_t* buffer, uint16_t size)
{
    assert(packet && buffer && size > 0);
    packet->buffer = buffer;
    packet->maxNumOfElements = size;
    Packet_Clear(packet);
}

void Packet_Clear(Packet* packet)
{
    // Only the bytes in use are ever read: the buffer is not wiped.
    packet->numOfElements = 0;
    packet->parseIndex = 2;
}

bool Packet_InsertCommandCode(Packet* packet, uint32_t code)
{
    if (packet->maxNumOfElements < 2 + kCheckDigits)
        return false;
    // Starts a new packet, dropping what was inserted before. Only the low byte of the code is
    // kept: 0x140 becomes "40".
    packet->numOfElements = 0;
    AppendHexByte(packet, static_cast<uint8_t>(code & 0xFF));
    return true;
}

bool Packet_InsertParamUint32(Packet* packet, uint32_t value)
{
    char digits[9];
    // Eight digits and the closing zero at most, hence nine chars. There are no leading zeros:
    // 0x1F takes three elements with its separator.
    int n = std::snprintf(digits, sizeof digits, "%X", static_cast<unsigned>(value));
    if (Room(packet) < static_cast<size_t>(n) + 1)
        return false;
    std::memcpy(packet->buffer + packet->numOfElements, digits, static_cast<size_t>(n));
    packet->numOfElements = static_cast<uint16_t>(packet->numOfElements + n);
    packet->buffer[packet->numOfElements++] = PACKET_SEPARATOR;
    return true;
}

bool Packet_InsertParamString(Packet* packet, const uint8_t* bytes, size_t length)
{
    if (length && !bytes)
        return false;
    if (Room(packet) < length + 1)
        return false;
    // These bytes would end the parameter or the frame too early for the reader. Checking before
    // the copy leaves the packet unchanged on refusal.
    for (size_t i = 0; i < length; ++i)
        if (bytes[i] == PACKET_SEPARATOR || bytes[i] == PACKET_STX || bytes[i] == PACKET_ETX)
            return false;
    if (length)
        std::memcpy(packet->buffer + packet->numOfElements, bytes, length);
    packet->numOfElements = static_cast<uint16_t>(packet->numOfElements + length);
    packet->buffer[packet->numOfElements++] = PACKET_SEPARATOR;
    return true;
}

bool Packet_InsertParamBuffer(Packet* packet, const uint8_t* bytes, size_t length)
{
    if (length && !bytes)
        return false;
    // Hex doubles the size, so 3 bytes need 7 elements with the separator. In return the data may
    // hold the separator's and the markers' values.
    if (Room(packet) < 2 * length + 1)
        return false;
    for (size_t i = 0; i < length; ++i)
        AppendHexByte(packet, bytes[i]);
    packet->buffer[packet->numOfElements++] = PACKET_SEPARATOR;
    return true;
}

bool Packet_InsertByte(Packet* packet, uint8_t byte)
{
    if (Room(packet) < 1)
        return false;
    packet->buffer[packet->numOfElements++] = byte;
    return true;
}

void Packet_InsertCrc(Packet* packet)
{
    // The last parameter goes without its separator: "401F;" shrinks from 5 elements to 4 and ends
    // at 6 with the check digits. The CRC covers the hex text, not the values.
    if (packet->numOfElements > 2 && packet->buffer[packet->numOfElements - 1] == PACKET_SEPARATOR)
        --packet->numOfElements;
    assert(packet->numOfElements + kCheckDigits <= packet->maxNumOfElements);
    uint8_t crc = Crc8(packet->buffer, packet->numOfElements);
    AppendHexByte(packet, crc);
}

uint8_t* Packet_GetBufferPtr(Packet* packet) { return packet->buffer; }
uint16_t Packet_GetMaxNumOfElements(const Packet* packet) { return packet->maxNumOfElements; }
uint16_t Packet_GetNumOfElements(const Packet* packet) { return packet->numOfElements; }

// For bytes written straight into the buffer. It leaves parseIndex alone, so Packet_Clear has to
// come first.
void Packet_SetNumOfElements(Packet* packet, uint16_t count)
{
    assert(count <= packet->maxNumOfElements);
    packet->numOfElements = count;
}

bool Packet_CheckCrc(const Packet* packet)
{
    uint16_t n = packet->numOfElements;
    if (n <= 3)
        return false;
    int hi = HexValue(packet->buffer[n - 2]);
    int lo = HexValue(packet->buffer[n - 1]);
    if (hi < 0 || lo < 0)
        return false;
    return Crc8(packet->buffer, n - kCheckDigits) == static_cast<uint8_t>(hi << 4 | lo);
}

bool Packet_GetCommandCode(const Packet* packet, uint8_t* code)
{
    if (packet->numOfElements <= 3)
        return false;
    int hi = HexValue(packet->buffer[0]);
    int lo = HexValue(packet->buffer[1]);
    if (hi < 0 || lo < 0)
        return false;
    *code = static_cast<uint8_t>(hi << 4 | lo);
    return true;
}

int Packet_GetParamUint32(Packet* packet, uint32_t* value)
{
    uint16_t start = 0, end = 0;
    int r = NextParam(packet, &start, &end);
    if (r != PACKET_PARAM_OK)
        return r;
    // A ninth digit would push the first out of 32 bits. parseIndex is already past the parameter,
    // so after INVALID the next call reads the following one.
    if (end - start > 8)
        return PACKET_PARAM_INVALID;
    uint32_t v = 0;
    for (uint16_t i = start; i < end; ++i) {
        int d = HexValue(packet->buffer[i]);
        if (d < 0)
            return PACKET_PARAM_INVALID;
        v = v << 4 | static_cast<uint32_t>(d);
    }
    *value = v;
    return PACKET_PARAM_OK;
}

// The pointer leads into the packet's own buffer and the bytes have no closing zero; they last
// until the buffer is written again.
int Packet_GetParamString(Packet* packet, uint8_t** pointer, uint16_t* length)
{
    uint16_t start = 0, end = 0;
    int r = NextParam(packet, &start, &end);
    if (r != PACKET_PARAM_OK)
        return r;
    *pointer = packet->buffer + start;
    *length = static_cast<uint16_t>(end - start);
    return PACKET_PARAM_OK;
}

int Packet_GetParamBuffer(Packet* packet, uint8_t** pointer, uint16_t* length)
{
    uint16_t start = 0, end = 0;
    int r = NextParam(packet, &start, &end);
    if (r != PACKET_PARAM_OK)
        return r;
    uint16_t digits = static_cast<uint16_t>(end - start);
    if (digits % 2)
        return PACKET_PARAM_INVALID;
    for (uint16_t i = start; i < end; ++i)
        if (HexValue(packet->buffer[i]) < 0)
            return PACKET_PARAM_INVALID;
    // Each byte lands at or before the digits it came from, so in place is safe.
    uint16_t count = static_cast<uint16_t>(digits / 2);
    // "0A1B" becomes 0x0A at start and 0x1B at start + 1, over the digits themselves. This
    // destroys the text the CRC was computed on, so Packet_CheckCrc must come before.
    for (uint16_t k = 0; k < count; ++k) {
        int hi = HexValue(packet->buffer[start + 2 * k]);
        int lo = HexValue(packet->buffer[start + 2 * k + 1]);
        packet->buffer[start + k] = static_cast<uint8_t>(hi << 4 | lo);
    }
    *pointer = packet->buffer + start;
    *length = count;
    return PACKET_PARAM_OK;
}
