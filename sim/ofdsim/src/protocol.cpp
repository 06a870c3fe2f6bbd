// The OFD's side of the exchange: session header checks, the module's
// container as the OFD unpacks it (layout in ofdsim/container.h), and the
// operator's receipt.
//
// Session header (30 bytes): 2A 08 41 0A signature, 81 A2 session version,
// application version (LE), module number as 16 ASCII digits, length of what
// follows (LE), flags 0x0014 (LE), check value 0.
#include "ofdsim/server.h"

#include <algorithm>
#include <cstdio>
#include <ctime>

namespace ofdsim {

namespace {

const uint8_t kSignature[4] = {0x2A, 0x08, 0x41, 0x0A};
constexpr uint16_t kFlags = 0x0014;

// Reads two bytes low byte first, so 0A 01 gives 10 + 256 = 266. There is no size here: the caller
// must know that both bytes exist.
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Only the low 16 bits are written, so lengths passed here have to stay below 65536.
void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(static_cast<uint8_t>(v & 0xFF));
    out.push_back(static_cast<uint8_t>((v >> 8) & 0xFF));
}

// Tag and length each take two bytes ahead of the value: tag 1040 holding the number 5 becomes 10
// 04 04 00 05 00 00 00.
void PutTlv(std::vector<uint8_t>& out, uint16_t tag, const std::vector<uint8_t>& value)
{
    Put16(out, tag);
    Put16(out, static_cast<uint32_t>(value.size()));
    out.insert(out.end(), value.begin(), value.end());
}

// Low byte first, as values stand inside the document; the document number in the container header
// is high byte first instead.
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
        // Four chars hold the blank, two digits and the terminator. The first byte gets no blank,
        // so the text can be quoted directly in a mismatch.
        std::snprintf(b, sizeof b, i ? " %02X" : "%02X", p[i]);
        s += b;
    }
    return s;
}

// A small digest for the operator's sign; the module does not check it.
uint32_t Fnv(const std::vector<uint8_t>& bytes, uint32_t seed)
{
    // The seed changes the starting value, so the same bytes yield a different word for each seed.
    // The multiplication below wraps modulo 2^32.
    uint32_t h = 2166136261u ^ seed;
    for (uint8_t b : bytes) {
        h ^= b;
        h *= 16777619u;
    }
    return h;
}

}  // namespace

// Works from the high bit down with no reflection and no final XOR. The ASCII text "123456789"
// gives 0x29B1, and no bytes at all give 0xFFFF.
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

// The match is exact and case-sensitive. On false, mode keeps its former value.
bool ModeFromText(const std::string& text, Mode& mode)
{
    static const struct {
        const char* name;
        Mode mode;
    } kModes[] = {{"answer", Mode::Answer}, {"silent", Mode::Silent}, {"split", Mode::Split},
                  {"refuse", Mode::Refuse}, {"short", Mode::Short},   {"bad-receipt", Mode::BadReceipt},
                  {"garbage", Mode::Garbage}};
    for (const auto& m : kModes)
        if (text == m.name) {
            mode = m.mode;
            return true;
        }
    return false;
}

// Reads all 30 bytes, so the caller must have a whole header. The checks are independent and one
// bad header can add several texts. The length in bytes 24..25 is not judged here, because
// Server::Take has already used it to cut the message out.
void CheckSessionHeader(const uint8_t* h, uint16_t appVersion, std::vector<std::string>& mismatches)
{
    if (h[0] != kSignature[0] || h[1] != kSignature[1] || h[2] != kSignature[2] || h[3] != kSignature[3])
        mismatches.push_back("signature " + Hex(h, 4) + ", expected 2A 08 41 0A");
    if (h[4] != 0x81 || h[5] != 0xA2)
        mismatches.push_back("session version " + Hex(h + 4, 2) + ", expected 81 A2");
    if (Le16(h + 6) != appVersion) {
        char text[80];
        // The expected value is printed low byte first, in the order of the wire: 0x0501 reads "01
        // 05".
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

// The covered bytes are copied into one run because Crc16 takes a single range. The length bytes
// are among them, so they must be final before this is called. Input of four bytes or fewer is
// covered by its first two bytes at most.
uint16_t ContainerCheck(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> covered(bytes.begin(), bytes.begin() + std::min<size_t>(2, bytes.size()));
    if (bytes.size() > 4)
        covered.insert(covered.end(), bytes.begin() + 4, bytes.end());
    return Crc16(covered.data(), covered.size());
}

// Only splits the fields: length and check code are copied as they stand, and CheckContainer
// compares them. When it returns false, c is untouched.
bool UnpackContainer(const std::vector<uint8_t>& b, Container& c)
{
    if (b.size() < kContainerHeaderSize)
        return false;
    c.length = Le16(&b[0]);
    c.check = Le16(&b[2]);
    c.messageType = b[4];
    c.docType = b[5];
    c.version = b[6];
    c.service = {b[7], b[8]};
    c.fnNumber.clear();
    for (size_t i = 0; i < 16; ++i) {
        // Even positions take the high half of a byte and odd ones the low half. The first half
        // above 9 ends the number, so 12 34 5F gives "12345".
        const uint8_t digit = i % 2 ? (b[9 + i / 2] & 0x0F) : (b[9 + i / 2] >> 4);
        if (digit > 9)
            break;
        c.fnNumber.push_back(static_cast<char>('0' + digit));
    }
    // High byte first: 00 01 2C is document 300.
    c.docNumber = (static_cast<uint32_t>(b[17]) << 16) | (b[18] << 8) | b[19];
    std::copy(b.begin() + 20, b.begin() + 32, c.service2.begin());
    c.body.assign(b.begin() + kContainerHeaderSize, b.end());
    return true;
}

// The length and check members of c are ignored; both are worked out from the bytes actually
// built.
std::vector<uint8_t> PackContainer(const Container& c)
{
    std::vector<uint8_t> b(kContainerHeaderSize, 0);
    b[4] = c.messageType;
    b[5] = c.docType;
    b[6] = c.version;
    b[7] = c.service[0];
    b[8] = c.service[1];
    for (size_t i = 0; i < 16; ++i) {
        // Positions past the end of the text become 0xF, so "123" packs as 12 3F followed by FF
        // bytes. Characters beyond the sixteenth are not packed.
        const uint8_t digit = i < c.fnNumber.size() ? static_cast<uint8_t>((c.fnNumber[i] - '0') & 0x0F) : 0x0F;
        // The high half assigns the whole byte and the low half is then OR-ed in, so the positions
        // must be filled in ascending order.
        b[9 + i / 2] = static_cast<uint8_t>(i % 2 ? (b[9 + i / 2] | digit) : (digit << 4));
    }
    b[17] = static_cast<uint8_t>(c.docNumber >> 16);
    b[18] = static_cast<uint8_t>(c.docNumber >> 8);
    b[19] = static_cast<uint8_t>(c.docNumber);
    std::copy(c.service2.begin(), c.service2.end(), b.begin() + 20);
    b.insert(b.end(), c.body.begin(), c.body.end());
    // The length goes in after the body is appended and before the check code is computed, since
    // the check code covers it.
    b[0] = static_cast<uint8_t>(b.size() & 0xFF);
    b[1] = static_cast<uint8_t>((b.size() >> 8) & 0xFF);
    const uint16_t check = ContainerCheck(b);
    b[2] = static_cast<uint8_t>(check & 0xFF);
    b[3] = static_cast<uint8_t>(check >> 8);
    return b;
}

// Expects a full session header in m.header. It goes on after most mismatches so that one pass
// reports as many as it can; refused is only ever set here, never cleared.
void CheckContainer(Message& m)
{
    auto& out = m.mismatches;
    // Taken before the early return, so even a container that is too short is logged with its
    // module number.
    m.fnNumber.assign(m.header.begin() + 8, m.header.begin() + 24);
    Container c;
    // The least accepted is 32 + 4 + 8 = 44 bytes. This also guarantees that the tag and length of
    // the document, read further down, are present.
    if (!UnpackContainer(m.body, c) || m.body.size() < kContainerHeaderSize + 4 + kMessageSignSize) {
        out.push_back("container of " + std::to_string(m.body.size()) + " bytes is too short");
        m.refused = true;
        return;
    }
    // The body was cut to the length in the session header, so this compares two lengths the
    // register stated separately.
    if (c.length != m.body.size()) {
        out.push_back("container length " + std::to_string(c.length) + " for " + std::to_string(m.body.size()) +
                      " bytes");
        m.refused = true;
    }
    const uint16_t check = ContainerCheck(m.body);
    if (c.check != check) {
        char text[80];
        std::snprintf(text, sizeof text, "container check code %04X, computed %04X", c.check, check);
        out.push_back(text);
        m.refused = true;
    }
    // A wrong message type or version is recorded but does not by itself withhold the receipt.
    if (c.messageType != kContainerMessageType)
        out.push_back("message type " + Hex(&c.messageType, 1) + ", expected A5");
    if (c.version != 1)
        out.push_back("container version " + std::to_string(c.version) + ", expected 1");
    m.docType = c.docType;
    m.docNumber = c.docNumber;
    // A number shorter than 16 digits stands in the header with blanks after it.
    const std::string headerNumber = m.fnNumber.substr(0, m.fnNumber.find_last_not_of(' ') + 1);
    if (c.fnNumber != headerNumber)
        out.push_back("container module number " + c.fnNumber + " differs from the header's " + m.fnNumber);
    const uint16_t tag = Le16(&c.body[0]);
    const size_t length = Le16(&c.body[2]);
    if (tag != m.docType)
        out.push_back("document STLV tag " + std::to_string(tag) + " for document type " + std::to_string(m.docType));
    // With 60 bytes after the header the document may hold at most 48, as 4 + 48 + 8 = 60. The
    // walk below relies on this to stay inside the body.
    if (4 + length + kMessageSignSize > c.body.size()) {
        out.push_back("document STLV of " + std::to_string(length) + " bytes leaves no room for the message sign");
        return;
    }
    // The number in the header must be the document's own (tag 1040).
    for (size_t at = 4; at + 4 <= 4 + length;) {
        const uint16_t t = Le16(&c.body[at]);
        const size_t n = Le16(&c.body[at + 2]);
        // A field that claims to run past the document's end stops the walk, which also keeps the
        // four value bytes read below in range.
        if (at + 4 + n > 4 + length)
            break;
        // The first four-byte 1040 decides and ends the search. A document without one adds no
        // mismatch here.
        if (t == 1040 && n == 4) {
            // The top byte is widened to unsigned before the shift, so a value of 0x80 or more
            // does not reach the sign bit of an int.
            const uint32_t own = c.body[at + 4] | (c.body[at + 5] << 8) | (c.body[at + 6] << 16) |
                                 (static_cast<uint32_t>(c.body[at + 7]) << 24);
            if (own != c.docNumber) {
                out.push_back("container document number " + std::to_string(c.docNumber) +
                              " differs from the document's " + std::to_string(own));
                m.refused = true;
            }
            break;
        }
        // Each step is at least 4, so empty fields cannot stall the loop.
        at += 4 + n;
    }
}

// Echoes the module and document numbers of the message, which is how a receipt is tied to its
// document. The time of the call goes in as well, so two receipts for one message can differ.
std::vector<uint8_t> BuildReceipt(const Message& m)
{
    Container c;
    c.docType = kReceiptDocType;
    c.fnNumber = m.fnNumber;
    c.docNumber = m.docNumber;
    // The receipt: when it was taken, which document, and the operator's sign.
    std::vector<uint8_t> tlv;
    PutTlv(tlv, 1012, U32(static_cast<uint32_t>(std::time(nullptr))));
    PutTlv(tlv, 1040, U32(m.docNumber));
    std::vector<uint8_t> sign;
    // Each round gives four bytes under a new seed; four full rounds and two bytes of the fifth
    // make 18.
    for (uint32_t i = 0; sign.size() < 18; ++i) {
        const uint32_t h = Fnv(m.body, i);
        for (int k = 0; k < 4 && sign.size() < 18; ++k)
            sign.push_back(static_cast<uint8_t>(h >> (8 * k)));
    }
    PutTlv(tlv, 1078, sign);
    // The three fields take 8 + 8 + 22 = 38 bytes, so the wrapped document has 42. With the 8-byte
    // tail and the 32-byte header the container comes to 82.
    PutTlv(c.body, kReceiptDocType, tlv);
    // Computed before the tail is appended, so it covers the document alone. Its four bytes, then
    // the same four reversed, fill the 8 bytes of the message sign.
    const uint32_t h = Fnv(c.body, 0x4F4644);
    const std::vector<uint8_t> tail = U32(h);
    c.body.insert(c.body.end(), tail.begin(), tail.end());
    c.body.insert(c.body.end(), tail.rbegin(), tail.rend());
    return PackContainer(c);
}

std::vector<uint8_t> BuildAnswer(const Message& m, const std::vector<uint8_t>& receipt)
{
    std::vector<uint8_t> a(kSignature, kSignature + 4);
    a.push_back(0x81);
    a.push_back(0xA2);
    // The version is echoed from the request rather than taken from the configuration, so the
    // answer matches what the register sent even when that was logged as a mismatch.
    a.push_back(m.header.size() >= 8 ? m.header[6] : 0);
    a.push_back(m.header.size() >= 8 ? m.header[7] : 0);
    // Always 16 characters, which keeps the fields after it at their fixed offsets.
    for (size_t i = 0; i < 16; ++i)
        a.push_back(static_cast<uint8_t>(i < m.fnNumber.size() ? m.fnNumber[i] : '0'));
    // Counts the receipt without the session header: 82 bytes are announced as 52 00.
    Put16(a, static_cast<uint32_t>(receipt.size()));
    Put16(a, kFlags);
    Put16(a, 0);
    a.insert(a.end(), receipt.begin(), receipt.end());
    return a;
}

}  // namespace ofdsim
