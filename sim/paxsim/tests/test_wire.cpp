/*
 * Checks the packet functions of paxsim/wire.h against literal bytes and against each other:
 * packets are built, compared or parsed back, then spoiled or delivered in pieces to see what the
 * parser and the buffer reader answer. The literal bytes and the CRC check value anchor the
 * format, since a builder and a parser sharing one mistake would still agree with each other. The
 * tests share only the Bytes helper and keep no state between them, so they can run in any order.
 */
#include "paxsim/wire.h"

#include <gtest/gtest.h>

namespace {

using namespace paxsim;

// Takes ints so that values above 0x7F, such as 0x96, can be listed without a narrowing error;
// zero bytes are kept as well.
std::string Bytes(std::initializer_list<int> b)
{
    std::string s;
    for (int c : b)
        s.push_back(static_cast<char>(c));
    return s;
}

TEST(PaxWire, CrcAndTheSmallestPacket)
{
    EXPECT_EQ(Crc16("123456789", 9), 0xFEE8);
    const std::string pkt = BuildStx({{25, "1"}});
    // Start byte, body length 4 with the low byte first, then one record: number 0x19 (25), value
    // length 1 and '1' (0x31). The last two bytes are the CRC.
    EXPECT_EQ(pkt, Bytes({0x02, 0x04, 0x00, 0x19, 0x01, 0x00, 0x31, 0x96, 0x91}));
    Fields f;
    std::string err;
    ASSERT_TRUE(ParseStx(pkt, f, err)) << err;
    ASSERT_EQ(f.size(), 1u);
    EXPECT_EQ(f[0].number, 25);
    EXPECT_EQ(f[0].value, "1");
}

// What the simulator refuses, as a table: each case spoils one thing.
TEST(PaxWire, ParseRefusesBrokenPackets)
{
    const std::string good = BuildStx({{0, "150"}, {25, "1"}});
    std::string swapped = good;
    // This spoils the packet only while the two CRC bytes differ, which matters when the fields
    // above are changed.
    std::swap(swapped[swapped.size() - 1], swapped[swapped.size() - 2]);
    // The record declares nine value bytes and only one follows. Framing it anew keeps the outer
    // length and CRC from being what the parser objects to.
    std::string longRecord = Frame(kStx, Bytes({0x19, 0x09, 0x00}) + "1");
    struct {
        const char* name;
        std::string packet;
        const char* error;
    } cases[] = {
        {"swapped CRC bytes", swapped, "bad CRC"},
        {"short by one byte", good.substr(0, good.size() - 1), "bad length"},
        {"record longer than the body", longRecord, "bad record"},
        {"SOH start", std::string(1, '\x01') + good.substr(1), "bad length"},
    };
    for (const auto& c : cases) {
        Fields f;
        std::string err;
        EXPECT_FALSE(ParseStx(c.packet, f, err)) << c.name;
        EXPECT_EQ(err, c.error) << c.name;
    }
}

TEST(PaxWire, FieldsLeaveInAscendingOrderAndKeepZeroBytes)
{
    // The explicit length is needed: built from the literal alone, the string would stop at the
    // zero byte.
    const std::string zero("a\0b", 3);
    Fields f;
    std::string err;
    ASSERT_TRUE(ParseStx(BuildStx({{27, "T1"}, {0, "10000"}, {25, zero}}), f, err)) << err;
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].number, 0);
    EXPECT_EQ(f[0].value, "10000");
    EXPECT_EQ(f[1].number, 25);
    EXPECT_EQ(f[1].value, zero);
    EXPECT_EQ(f[2].number, 27);
}

// Units as the line delivers them: a packet still arriving stays whole in
// the buffer; a control byte or a stray byte is a unit of its own.
TEST(PaxWire, TakeUnitWaitsForWholePackets)
{
    const std::string pkt = BuildStx({{25, "21"}});
    // Four bytes cover the start byte, the length and one body byte, so the length is already
    // readable while the packet is incomplete.
    std::string buf = Bytes({kEnq, kAck}) + pkt.substr(0, 4);
    std::string unit;
    EXPECT_EQ(TakeUnit(buf, unit), Unit::Enq);
    EXPECT_EQ(TakeUnit(buf, unit), Unit::Ack);
    EXPECT_EQ(TakeUnit(buf, unit), Unit::None);
    buf += pkt.substr(4) + "\xFF";
    EXPECT_EQ(TakeUnit(buf, unit), Unit::Stx);
    EXPECT_EQ(unit, pkt);
    EXPECT_EQ(TakeUnit(buf, unit), Unit::Other);
    EXPECT_TRUE(buf.empty());
}

// Three parts: a numbered first part with the fields and field 90 declared
// at the slip's whole length, a numbered middle part of slip text and an
// unnumbered last part; every part's CRC is right.
TEST(PaxWire, SohPartsCarryTheWholeSlip)
{
    const std::string slip = "0xDF^^FIRST COPY LINE\r\n~0xDA^^SECOND COPY LINE\r\n~";
    const auto parts = BuildSohParts({{39, "1"}, {13, "123456"}}, slip, 3);
    ASSERT_EQ(parts.size(), 3u);
    std::string joined;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& p = parts[i];
        ASSERT_EQ(static_cast<uint8_t>(p[0]), kSoh);
        // The length leaves out the start byte, its own two bytes and the CRC, hence the 5 below.
        const size_t len = static_cast<uint8_t>(p[1]) | (static_cast<uint8_t>(p[2]) << 8);
        ASSERT_EQ(len + 5, p.size());
        const uint16_t crc = Crc16(p.data(), p.size() - 2);
        EXPECT_EQ(static_cast<uint8_t>(p[p.size() - 2]), crc >> 8);
        const size_t h = static_cast<uint8_t>(p[3]) | (static_cast<uint8_t>(p[4]) << 8);
        if (i + 1 < parts.size())
            EXPECT_EQ(p.substr(5, h), Record(2, std::to_string(i + 1)));
        else
            EXPECT_EQ(h, 0u);
        // Skips the five leading bytes and the h header bytes; the 7 is those five plus the CRC.
        std::string rest = p.substr(5 + h, p.size() - 7 - h);
        if (i == 0) {
            // Field 13 is expected first although 39 was passed first.
            const std::string head = Record(13, "123456") + Record(39, "1");
            ASSERT_EQ(rest.substr(0, head.size()), head);
            rest.erase(0, head.size());
            EXPECT_EQ(static_cast<uint8_t>(rest[0]), 90);
            // Field 90 declares all 49 bytes of the slip although this part holds only the first
            // piece of them.
            EXPECT_EQ(static_cast<uint8_t>(rest[1]) | (static_cast<uint8_t>(rest[2]) << 8), slip.size());
            rest.erase(0, 3);
        }
        EXPECT_GE(rest.size(), 8u);
        joined += rest;
    }
    EXPECT_EQ(joined, slip);
    Fields f;
    ASSERT_TRUE(JoinSohParts(parts, f));
    ASSERT_EQ(f.size(), 3u);
    EXPECT_EQ(f[0].value, "123456");
    EXPECT_EQ(f[1].value, "1");
    EXPECT_EQ(f[2].number, 90);
    EXPECT_EQ(f[2].value, slip);
    EXPECT_FALSE(JoinSohParts({parts[0], parts[1]}, f));  // no last part
}

TEST(PaxWire, Cp1251OfTheSlipTexts)
{
    // The first and last letters of each case mark the ends of the two letter ranges; Ё, ё and №
    // lie outside them.
    EXPECT_EQ(ToCp1251("АЯаяЁё№ OK"), Bytes({0xC0, 0xDF, 0xE0, 0xFF, 0xA8, 0xB8, 0xB9}) + " OK");
}

} // namespace
