// Packet building and reading (see korvel_packet.h). A received packet is
// read twice: once to check every record against its body and the receipt
// collector, then to store, so that a rejected packet leaves nothing behind.
#include "cardlink/korvel_packet.h"

#include "cardlink/flog.h"

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cardlink {

namespace {

// Converts between numbered fields and framed packets: a start byte, a two-byte body length, the
// body and a two-byte CRC. ToPkt writes the present fields as records of number, length and value.
// AddFromPkt goes the other way: Damage checks the frame, GetPktType tells a single packet from a
// part of a longer reply, and ParseRecords spreads the records over the fields. Receipt text
// gathers in m_chk across calls, so the parts of one reply must go into the same object, in order.
// Lengths travel low byte first, the CRC high byte first.
int le16(const uint8_t* p) { return p[0] | (p[1] << 8); }

} // namespace

// A CRC with polynomial 0x8005 that starts from 0 and takes the top bit of each byte first. For
// the single byte 01, seven zero bits leave r at 0, the last bit makes it 8005, and the swapped
// result is 0580.
uint16_t Crc16msb(const uint8_t* data, int length)
{
    uint16_t r = 0;
    for (int i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool in = (data[i] >> bit) & 1;
            const bool top = (r >> 15) & 1;
            r = static_cast<uint16_t>(r << 1);
            if (in != top)
                r ^= 0x8005;
        }
    }
    // Swapped, so that storing it low byte first puts the high byte first.
    return static_cast<uint16_t>((r << 8) | (r >> 8));
}

// Undoes the swap of Crc16msb, giving 8005 for the single byte 01. ToPkt and Damage both work with
// this form, so the two must change together.
uint16_t Crc16(const uint8_t* data, int length)
{
    const uint16_t s = Crc16msb(data, length);
    return static_cast<uint16_t>((s << 8) | (s >> 8));
}

void SAField::Clear()
{
    delete[] m_data;
    m_data = nullptr;
    m_len = 0;
    m_type = 255;
}

void SAField::Set(uint8_t number, int value)
{
    char text[16];
    std::snprintf(text, sizeof text, "%d", value);
    Set(number, text);
}

void SAField::Set(uint8_t number, const char* text) { Set(number, text, text ? static_cast<int>(std::strlen(text)) : 0); }

// The other overloads end here. The new block is filled before the old one is freed, so `data` may
// point into the field's own value. The extra zero byte lets GetInt read the value as text and is
// not counted in m_len.
void SAField::Set(uint8_t number, const void* data, int length)
{
    if (length < 0)
        length = 0;
    char* value = new char[static_cast<size_t>(length) + 1];
    if (length > 0)
        std::memcpy(value, data, static_cast<size_t>(length));
    value[length] = 0;
    delete[] m_data;
    m_data = value;
    m_len = length;
    m_type = number;
}

bool SAField::Add(uint8_t number, const void* data, int length)
{
    if (!Present()) {
        Set(number, data, length);
        return true;
    }
    if (length <= 0)
        return true;
    // Written as a subtraction so that a huge `length` cannot overflow a sum. A refusal leaves the
    // old value as it was.
    if (length > kMaxPacket - m_len)
        return false;
    char* value = new char[static_cast<size_t>(m_len + length) + 1];
    std::memcpy(value, m_data, static_cast<size_t>(m_len));
    std::memcpy(value + m_len, data, static_cast<size_t>(length));
    m_len += length;
    value[m_len] = 0;
    delete[] m_data;
    m_data = value;
    m_type = number;
    return true;
}

// Reads the leading decimal number: a missing value or one without digits gives 0, and a number
// beyond the range of int is held at its limit.
int SAField::GetInt() const
{
    if (!m_data)
        return 0;
    const long v = std::strtol(m_data, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

KorvelPacket::KorvelPacket() : m_chk(new char[kChkSize + 1]) { m_chk[0] = 0; }

KorvelPacket::~KorvelPacket() { delete[] m_chk; }

void KorvelPacket::ClearAll()
{
    for (auto& f : m_fields)
        f.Clear();
    // While m_len_chk is not 0, ParseRecords takes the next body as more receipt text, so it has
    // to be reset before the object receives another reply.
    m_len_chk = 0;
    m_chk[0] = 0;
}

int KorvelPacket::GetPktCode() const { return Has(F_OP) ? m_fields[F_OP].GetInt() : -1; }

int KorvelPacket::ToPkt(uint8_t* buffer, int capacity) const
{
    // The 5 covers start byte, length and CRC; each record adds 3 for its header. One field of 2
    // bytes gives a total of 10: body length 5, CRC over the first 8 bytes, stored at 8 and 9.
    long total = 5;
    for (const auto& f : m_fields)
        if (f.Present())
            total += 3 + f.GetLen();
    // The body length has to fit into two bytes. Both limits are tested before the first write, so
    // a result of 0 leaves the buffer untouched.
    if (total - 5 > 65535 || total > capacity)
        return 0;
    buffer[0] = STX;
    int at = 3;
    for (const auto& f : m_fields) {
        if (!f.Present())
            continue;
        buffer[at] = f.GetType();
        buffer[at + 1] = static_cast<uint8_t>(f.GetLen() & 0xFF);
        buffer[at + 2] = static_cast<uint8_t>(f.GetLen() >> 8);
        std::memcpy(buffer + at + 3, f.GetChar(), static_cast<size_t>(f.GetLen()));
        at += 3 + f.GetLen();
    }
    const int body = at - 3;
    buffer[1] = static_cast<uint8_t>(body & 0xFF);
    buffer[2] = static_cast<uint8_t>(body >> 8);
    const uint16_t crc = Crc16(buffer, at);
    buffer[at] = static_cast<uint8_t>(crc >> 8);
    buffer[at + 1] = static_cast<uint8_t>(crc & 0xFF);
    return at + 2;
}

// The part number of a part header: 0 when field 2 is absent, -1 when a
// record runs past the header; a number other than 1 (junk included) counts
// as a middle part.
int KorvelPacket::get_pkt_num(const uint8_t* header, int length)
{
    int at = 0;
    while (at + 3 <= length) {
        const int n = le16(header + at + 1);
        if (n > length - at - 3)
            return -1;
        if (header[at] == F_PART) {
            char text[12] = {0};
            std::memcpy(text, header + at + 3, static_cast<size_t>(n < 11 ? n : 11));
            const int num = std::atoi(text);
            return num == 1 ? 1 : num > 1 ? num : 2;
        }
        at += 3 + n;
    }
    return at == length ? 0 : -1;
}

// Returns 1 for a single packet, 2 for the first part, 3 for a middle part, 4 for the last part,
// whose header has no part number, and 0 for anything else. For STX the start byte alone decides;
// length and CRC are not looked at.
int KorvelPacket::GetPktType(const uint8_t* data, int count)
{
    if (count < 1)
        return 0;
    if (data[0] == STX)
        return 1;
    if (data[0] != SOH || count < 5)
        return 0;
    const int h = le16(data + 3);
    if (h > count - 5)
        return 0;
    const int num = get_pkt_num(data + 5, h);
    return num < 0 ? 0 : num == 1 ? 2 : num == 0 ? 4 : 3;
}

// Why `count` bytes are not one packet (its log text), or none.
const char* KorvelPacket::Damage(const uint8_t* data, int count)
{
    if (count < 5 || (data[0] != STX && data[0] != SOH))
        return "BAD PKT START";
    const int l = le16(data + 1);
    // Has to precede the CRC test: only when the length agrees is l + 4 the last index of the
    // data.
    if (l + 5 != count)
        return "BAD PKT LEN";
    if (Crc16(data, l + 3) != ((data[l + 3] << 8) | data[l + 4]))
        return "BAD CRC";
    return nullptr;
}

// Walks the records from `from` up to `end`, which excludes the CRC. With `store` false it only
// checks, with true it also writes the fields and the receipt text.
bool KorvelPacket::ParseRecords(const uint8_t* data, int from, int end, int part, bool store, int* result)
{
    // A local copy lets the checking pass follow the growth of the text without touching
    // m_len_chk.
    int chk = m_len_chk;
    int at = from;
    // A record needs its three header bytes and one of value; an empty
    // record at the very end of a body is not read.
    while (chk != 0 ? at < end : at + 3 < end) {
        // Once receipt text has begun, the rest of the body is plain text without record headers.
        if (chk != 0) {
            const int n = end - at;
            if (n > kChkSize - chk) {
                outlog(1, "receipt text over %d bytes", kChkSize);
                return false;
            }
            if (store) {
                std::memcpy(m_chk + chk, data + at, static_cast<size_t>(n));
                m_chk[chk + n] = 0;
                m_len_chk = chk + n;
                // Only a single packet (1) or the last part (4) completes the text; after parts 2
                // and 3 it waits in m_chk.
                if (part == 1 || part == 4)
                    m_fields[F_RECEIPT].Set(F_RECEIPT, m_chk, m_len_chk);
            }
            *result = part;
            return true;
        }
        const uint8_t number = data[at];
        int n = le16(data + at + 1);
        const int v = at + 3;
        if (number == F_RECEIPT) {
            // The text may run on into the next parts.
            if (n > end - v)
                n = end - v;
            const void* zero = std::memchr(data + v, 0, static_cast<size_t>(n));
            // The text ends at its first zero byte, but the record is still skipped by its whole
            // length n.
            const int text = zero ? static_cast<int>(static_cast<const uint8_t*>(zero) - (data + v)) : n;
            if (store) {
                outlog(1, "len_msg90=%d", n);
                std::memcpy(m_chk, data + v, static_cast<size_t>(text));
                m_chk[text] = 0;
                m_len_chk = text;
                if (part == 1 || part == 4)
                    m_fields[F_RECEIPT].Set(F_RECEIPT, m_chk, m_len_chk);
            }
            chk = text;
        } else {
            if (n > end - v) {
                outlog(1, "BAD FIELD LEN F_%02d=%d", number, n);
                return false;
            }
            if (store)
                m_fields[number].Set(number, data + v, n);
        }
        at = v + n;
    }
    return true;
}

int KorvelPacket::AddFromPkt(const uint8_t* data, int count)
{
    if (const char* damage = Damage(data, count)) {
        outlog(1, "%s", damage);
        return 0;
    }
    const int l = le16(data + 1);
    int result = 1;
    int from = 3;
    if (data[0] == SOH) {
        result = GetPktType(data, count);
        if (result == 0 || l < 2) {
            outlog(1, "BAD SOH HEADER");
            return 0;
        }
        const int h = le16(data + 3);
        outlog(1, "SOH HEADER %d Bytes", h);
        // Records follow the start byte, two lengths of two bytes each and the header: with h = 4
        // they begin at offset 9.
        from = h + 5;
        outlog(1, "SOH_PKT_NUM=%d j=%d m_len_chk=%d", get_pkt_num(data + 5, h), from, m_len_chk);
    }
    int ignored = result;
    // Both passes start from the same m_len_chk and make the same checks, so what the first
    // accepts the second accepts too, and its result need not be tested.
    if (!ParseRecords(data, from, l + 3, result, false, &ignored))
        return 0;
    ParseRecords(data, from, l + 3, result, true, &result);
    return result;
}

} // namespace cardlink
