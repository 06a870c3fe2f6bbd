// The OFD's side of the exchange: session header checks, the module's
// container as the OFD unpacks it, and the operator's receipt.
//
// Session header (30 bytes): 2A 08 41 0A signature, 81 A2 session version,
// application version (LE), module number as 16 ASCII digits, length of what
// follows (LE), flags 0x0014 (LE), check value 0.
//
// Container: length (LE16, whole container), check code (CRC-16/CCITT-FALSE
// of bytes 4..end), message type 0xA5, document type, version 1, two service
// bytes, module number as 8 BCD bytes, document number (LE24), 12 service
// bytes; then the document as one STLV (tag = document type) and an 8-byte
// fiscal sign of the message.
#include "ofdsim/server.h"

#include <cstdio>
#include <ctime>

namespace ofdsim {

namespace {

const uint8_t kSignature[4] = {0x2A, 0x08, 0x41, 0x0A};
constexpr uint16_t kFlags = 0x0014;
constexpr size_t kContainerHeader = 32;
constexpr size_t kMessageSign = 8;
constexpr uint8_t kMessageType = 0xA5;
constexpr uint8_t kReceiptType = 7;

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

void PutTlv(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& value)
{
    Put16(out, tag);
    Put16(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

std::vector<uint8_t> U32(uint32_t v)
{
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

std::string Hex(const uint8_t* p, size_t n)
{
    std::string s;
    char b[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A small digest for the operator's sign; the module does not check it.
uint32_t Fnv(const std::vector<uint8_t>& bytes, uint32_t seed)
{
    uint32_t h = 2166136261u ^ seed;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

uint16_t Crc16(const uint8_t* bytes, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) ? static_cast<uint16_t>((crc << 1) ^ 0x1021) : static_cast<uint16_t>(crc << 1);
    }
    return crc;
}

bool ModeFromText(const std::string& text, Mode& mode)
{
    static const struct {
        const char* name;
        Mode mode;
    } kModes[] = {{"answer", Mode::Answer}, {"silent", Mode::Silent}, {"split", Mode::Split},
                  {"refuse", Mode::Refuse}, {"short", Mode::Short}};
    for (const auto& m : kModes)
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    return false;
}

void CheckSessionHeader(const uint8_t* h, uint16_t appVersion, std::vector<std::string>& mismatches)
{
    if (h[0] != kSignature[0] || h[1] != kSignature[1] || h[2] != kSignature[2] || h[3] != kSignature[3])
        mismatches.push_back("signature " + Hex(h, 4) + ", expected 2A 08 41 0A");
    if (h[4] != 0x81 || h[5] != 0xA2)
        mismatches.push_back("session version " + Hex(h + 4, 2) + ", expected 81 A2");
    if (Le16(h + 6) != appVersion) {
        char text[80];
        std::snprintf(text, sizeof text, "application version %s, expected %02X %02X", Hex(h + 6, 2).c_str(),
                      appVersion & 0xFF, appVersion >> 8);
        mismatches.push_back(text);
    }
    for (size_t i = 8; i < 24; ++i)
        if (h[i] < '0' || h[i] > '9') {
            mismatches.push_back("module number " + Hex(h + 8, 16) + " is not 16 digits");
            break;
        }
    if (Le16(h + 26) != kFlags || h[28] != 0 || h[29] != 0)
        mismatches.push_back("flags and check value " + Hex(h + 26, 4) + ", expected 14 00 00 00");
}

void CheckContainer(Message& m)
{
    const std::vector<uint8_t>& c = m.body;
    auto& out = m.mismatches;
    m.fnNumber.assign(m.header.begin() + 8, m.header.begin() + 24);
    if (c.size() < kContainerHeader + 4 + kMessageSign) {
        out.push_back("container of " + std::to_string(c.size()) + " bytes is too short");
        return;
    }
    if (Le16(&c[0]) != c.size())
        out.push_back("container length " + std::to_string(Le16(&c[0])) + " for " + std::to_string(c.size()) +
                      " bytes");
    if (Le16(&c[2]) != Crc16(c.data() + 4, c.size() - 4))
        out.push_back("container check code wrong");
    if (c[4] != kMessageType)
        out.push_back("message type " + Hex(&c[4], 1) + ", expected A5");
    if (c[6] != 1)
        out.push_back("container version " + std::to_string(c[6]) + ", expected 1");
    m.docType = c[5];
    m.docNumber = c[17] | (c[18] << 8) | (static_cast<uint32_t>(c[19]) << 16);
    std::string bcd;
    for (size_t i = 9; i < 17; ++i) {
        bcd.push_back(static_cast<char>('0' + (c[i] >> 4)));
        bcd.push_back(static_cast<char>('0' + (c[i] & 0x0F)));
    }
    if (bcd != m.fnNumber)
        out.push_back("container module number " + bcd + " differs from the header's " + m.fnNumber);
    const uint16_t tag = Le16(&c[kContainerHeader]);
    const size_t length = Le16(&c[kContainerHeader + 2]);
    if (tag != m.docType)
        out.push_back("document STLV tag " + std::to_string(tag) + " for document type " + std::to_string(m.docType));
    if (kContainerHeader + 4 + length + kMessageSign != c.size())
        out.push_back("document STLV of " + std::to_string(length) + " bytes does not end before the message sign");
}

std::vector<uint8_t> BuildReceipt(const Message& m)
{
    std::vector<uint8_t> c(kContainerHeader, 0);
    c[4] = kMessageType;
    c[5] = kReceiptType;
    c[6] = 1;
    for (size_t i = 0; i < 8; ++i) {
        const uint8_t hi = static_cast<uint8_t>(m.fnNumber.size() > i * 2 ? m.fnNumber[i * 2] - '0' : 0);
        const uint8_t lo = static_cast<uint8_t>(m.fnNumber.size() > i * 2 + 1 ? m.fnNumber[i * 2 + 1] - '0' : 0);
        c[9 + i] = static_cast<uint8_t>(((hi & 0x0F) << 4) | (lo & 0x0F));
    }
    for (size_t i = 0; i < 3; ++i)
        c[17 + i] = static_cast<uint8_t>(m.docNumber >> (8 * i));
    // The receipt: when it was taken, which document, and the operator's sign.
    std::vector<uint8_t> tlv;
    PutTlv(tlv, 1012, U32(static_cast<uint32_t>(std::time(nullptr))));
    PutTlv(tlv, 1040, U32(m.docNumber));
    std::vector<uint8_t> sign;
    for (uint32_t i = 0; sign.size() < 18; ++i) {
        const uint32_t h = Fnv(m.body, i);
        for (int k = 0; k < 4 && sign.size() < 18; ++k)
            sign.push_back(static_cast<uint8_t>(h >> (8 * k)));
    }
    PutTlv(tlv, 1078, sign);
    PutTlv(c, kReceiptType, tlv);
    const uint32_t h = Fnv(c, 0x4F4644);
    const std::vector<uint8_t> tail = U32(h);
    c.insert(c.end(), tail.begin(), tail.end());
    c.insert(c.end(), tail.rbegin(), tail.rend());
    c[0] = static_cast<uint8_t>(c.size() & 0xFF);
    c[1] = static_cast<uint8_t>((c.size() >> 8) & 0xFF);
    const uint16_t check = Crc16(c.data() + 4, c.size() - 4);
    c[2] = static_cast<uint8_t>(check & 0xFF);
    c[3] = static_cast<uint8_t>(check >> 8);
    return c;
}

std::vector<uint8_t> BuildAnswer(const Message& m, const std::vector<uint8_t>& receipt)
{
    std::vector<uint8_t> a(kSignature, kSignature + 4);
    a.push_back(0x81);
    a.push_back(0xA2);
    a.push_back(m.header.size() >= 8 ? m.header[6] : 0);
    a.push_back(m.header.size() >= 8 ? m.header[7] : 0);
    for (size_t i = 0; i < 16; ++i)
        a.push_back(static_cast<uint8_t>(i < m.fnNumber.size() ? m.fnNumber[i] : '0'));
    Put16(a, static_cast<uint32_t>(receipt.size()));
    Put16(a, kFlags);
    Put16(a, 0);
    a.insert(a.end(), receipt.begin(), receipt.end());
    return a;
}

}  // namespace ofdsim
