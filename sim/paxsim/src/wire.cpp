// Packet coding of the PAX terminal simulator (see wire.h).
#include "paxsim/wire.h"
#include "simcommon/hex.h"

#include <algorithm>
#include <cstdlib>

namespace paxsim {

namespace {

// Low byte first. A value above 0xFFFF keeps its low 16 bits: 70000 (0x11170) is written as 70 11.
void PutLe16(std::string& out, size_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>((v >> 8) & 0xFF));
}

size_t GetLe16(const std::string& s, size_t at)
{
    return static_cast<uint8_t>(s[at]) | (static_cast<size_t>(static_cast<uint8_t>(s[at + 1])) << 8);
}

// Stable, so fields with the same number keep the caller's order, and Find() picks the same one of
// them on both sides of a packet.
void SortFields(Fields& fields)
{
    std::stable_sort(fields.begin(), fields.end(), [](const Field& a, const Field& b) { return a.number < b.number; });
}

} // namespace

// Takes bits from the highest down, with polynomial 0x8005, start value 0 and no final inversion;
// an empty range gives 0. For the single byte 01 the register is 0x0100, seven shifts bring it to
// 0x8000, and the eighth drops the top bit and leaves 0x8005.
uint16_t Crc16(const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint16_t r = 0;
    for (size_t i = 0; i < count; ++i) {
        r ^= static_cast<uint16_t>(p[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            r = (r & 0x8000) ? static_cast<uint16_t>((r << 1) ^ 0x8005) : static_cast<uint16_t>(r << 1);
    }
    return r;
}

// Number in one byte, length in two, then the value: number 25 with value "1" gives 19 01 00 31.
std::string Record(int number, const std::string& value)
{
    std::string out(1, static_cast<char>(number & 0xFF));
    PutLe16(out, value.size());
    return out + value;
}

// The length counts the body alone, so a packet is its body plus 5 bytes, which is what the
// readers below test for. The CRC covers the start byte and the length as well, and goes high byte
// first, unlike the length.
std::string Frame(uint8_t start, const std::string& body)
{
    std::string out(1, static_cast<char>(start));
    PutLe16(out, body.size());
    out += body;
    const uint16_t crc = Crc16(out.data(), out.size());
    out.push_back(static_cast<char>(crc >> 8));
    out.push_back(static_cast<char>(crc & 0xFF));
    return out;
}

std::string BuildStx(Fields fields)
{
    SortFields(fields);
    std::string body;
    for (const auto& f : fields)
        body += Record(f.number, f.value);
    return Frame(kStx, body);
}

// parts must be at least 1, for it divides the slip's size. A field 90 among the fields is left
// out, since slip takes its place. 100 bytes in 3 parts give shares of 33, 33 and 34; with 10
// bytes the minimum of 8 gives 8, 2 and 0.
std::vector<std::string> BuildSohParts(Fields fields, const std::string& slip, int parts)
{
    SortFields(fields);
    std::string first;
    for (const auto& f : fields)
        if (f.number != 90)
            first += Record(f.number, f.value);
    // Every part gets an even share of the slip; the first part's field 90
    // declares the whole length, which runs past the part.
    const size_t share = std::max<size_t>(8, slip.size() / static_cast<size_t>(parts));
    std::vector<std::string> out;
    size_t at = 0;
    for (int i = 1; i <= parts; ++i) {
        const bool last = i == parts;
        const size_t n = last ? slip.size() - std::min(at, slip.size()) : std::min(share, slip.size() - at);
        // Field 2 numbers a part that has others after it; the last part's empty header is what
        // tells JoinSohParts() to stop.
        const std::string header = last ? std::string() : Record(2, std::to_string(i));
        std::string body;
        PutLe16(body, header.size());
        body += header;
        if (i == 1) {
            // Record() writes the length of the value it is given, here 0, so both length bytes
            // are overwritten with the size of the whole slip.
            std::string rec = Record(90, std::string());
            rec[1] = static_cast<char>(slip.size() & 0xFF);
            rec[2] = static_cast<char>((slip.size() >> 8) & 0xFF);
            body += first + rec;
        }
        body += slip.substr(at, n);
        at += n;
        out.push_back(Frame(kSoh, body));
    }
    return out;
}

// True when the part without field 2 in its header is also the last of the list; an empty list, or
// one that ends too early, gives false. After false, fields may hold what was read up to that
// point.
bool JoinSohParts(const std::vector<std::string>& parts, Fields& fields)
{
    fields.clear();
    std::string slip;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        if (p.size() < 7 || static_cast<uint8_t>(p[0]) != kSoh || GetLe16(p, 1) + 5 != p.size())
            return false;
        const size_t end = p.size() - 2;
        const uint16_t crc = Crc16(p.data(), end);
        if (static_cast<uint8_t>(p[end]) != (crc >> 8) || static_cast<uint8_t>(p[end + 1]) != (crc & 0xFF))
            return false;
        const size_t h = GetLe16(p, 3);
        if (5 + h > end)
            return false;
        bool numbered = false;
        for (size_t at = 5; at + 3 <= 5 + h; at += 3 + GetLe16(p, at + 1))
            numbered = numbered || static_cast<uint8_t>(p[at]) == 2;
        size_t at = 5 + h;
        // Only the first part has records ahead of the slip. Field 90 ends them without a length
        // check, because its length counts the whole slip and may run past this part; the slip is
        // whatever follows, up to the CRC.
        while (i == 0 && at + 3 <= end) {
            const int number = static_cast<uint8_t>(p[at]);
            const size_t n = GetLe16(p, at + 1);
            at += 3;
            if (number == 90)
                break;
            if (at + n > end)
                return false;
            fields.push_back({number, p.substr(at, n)});
            at += n;
        }
        slip += p.substr(at, end - at);
        if (!numbered) {
            fields.push_back({90, slip});
            return i + 1 == parts.size();
        }
    }
    return false;
}

const std::string* Find(const Fields& fields, int number)
{
    for (const auto& f : fields)
        if (f.number == number)
            return &f.value;
    return nullptr;
}

// Text after the number gives the fallback too: "12a" is not read as 12.
long FindInt(const Fields& fields, int number, long fallback)
{
    const std::string* v = Find(fields, number);
    if (!v || v->empty())
        return fallback;
    char* end = nullptr;
    const long n = std::strtol(v->c_str(), &end, 10);
    return *end ? fallback : n;
}

// Takes one unit off the front of buf. None leaves buf untouched, so the caller can append more
// bytes and call again. The CRC is not looked at here; ParseStx() and JoinSohParts() do that.
Unit TakeUnit(std::string& buf, std::string& unit)
{
    unit.clear();
    if (buf.empty())
        return Unit::None;
    const uint8_t first = static_cast<uint8_t>(buf[0]);
    if (first == kStx || first == kSoh) {
        if (buf.size() < 5)
            return Unit::None;
        const size_t whole = GetLe16(buf, 1) + 5;
        if (buf.size() < whole)
            return Unit::None;
        unit = buf.substr(0, whole);
        buf.erase(0, whole);
        return first == kStx ? Unit::Stx : Unit::Soh;
    }
    unit = buf.substr(0, 1);
    buf.erase(0, 1);
    switch (first) {
    case kAck: return Unit::Ack;
    case kNak: return Unit::Nak;
    case kEnq: return Unit::Enq;
    case kEot: return Unit::Eot;
    default: return Unit::Other;
    }
}

const char* UnitName(Unit kind)
{
    switch (kind) {
    case Unit::Ack: return "ACK";
    case Unit::Nak: return "NAK";
    case Unit::Enq: return "ENQ";
    case Unit::Eot: return "EOT";
    case Unit::Stx: return "STX";
    case Unit::Soh: return "SOH";
    case Unit::Other: return "BYTE";
    default: return "NONE";
    }
}

bool ParseStx(const std::string& packet, Fields& fields, std::string& error)
{
    fields.clear();
    if (packet.size() < 5 || static_cast<uint8_t>(packet[0]) != kStx || GetLe16(packet, 1) + 5 != packet.size()) {
        error = "bad length";
        return false;
    }
    const size_t end = packet.size() - 2;
    const uint16_t crc = Crc16(packet.data(), end);
    if (static_cast<uint8_t>(packet[end]) != (crc >> 8) || static_cast<uint8_t>(packet[end + 1]) != (crc & 0xFF)) {
        error = "bad CRC";
        return false;
    }
    for (size_t at = 3; at < end;) {
        // The first test keeps end - at - 3 from wrapping below zero. A record that claims 200
        // bytes with 10 left is refused; an empty body never gets here and is a good packet with
        // no fields.
        if (end - at < 3 || end - at - 3 < GetLe16(packet, at + 1)) {
            error = "bad record";
            return false;
        }
        const size_t n = GetLe16(packet, at + 1);
        fields.push_back({static_cast<uint8_t>(packet[at]), packet.substr(at + 3, n)});
        at += 3 + n;
    }
    return true;
}

std::string ToCp1251(const std::string& utf8)
{
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const uint8_t c = static_cast<uint8_t>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        // Zero matches none of the ranges below, so a stray or cut off byte becomes '?' and is
        // stepped over alone; a four-byte character gives four of them.
        uint32_t cp = 0;
        size_t len = 1;
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
            len = 2;
        } else if ((c & 0xF0) == 0xE0 && i + 2 < utf8.size()) {
            cp = ((c & 0x0Fu) << 12) | ((static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu) << 6) |
                 (static_cast<uint8_t>(utf8[i + 2]) & 0x3Fu);
            len = 3;
        }
        // These letters form one run in CP1251 as well; the three characters after them lie
        // outside it. D0 9E decodes to 0x41E and becomes 0xC0 + 0x0E = 0xCE.
        if (cp >= 0x410 && cp <= 0x44F)
            out.push_back(static_cast<char>(0xC0 + (cp - 0x410)));
        else if (cp == 0x401)
            out.push_back(static_cast<char>(0xA8));
        else if (cp == 0x451)
            out.push_back(static_cast<char>(0xB8));
        else if (cp == 0x2116)
            out.push_back(static_cast<char>(0xB9));
        else
            out.push_back('?');
        i += len;
    }
    return out;
}

std::string Hex(const std::string& bytes) { return simcommon::Hex(bytes); }

bool Unhex(const std::string& hex, std::string& bytes)
{
    return simcommon::Unhex(hex, bytes);
}

} // namespace paxsim
