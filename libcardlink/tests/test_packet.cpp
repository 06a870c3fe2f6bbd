// Packets: the CRC, building in field order, reading whole packets and parts.
#include "cardlink/korvel_packet.h"
#include "cardlink_fixture.h"

#include <cstring>

using cardlink::KorvelPacket;

namespace {

class CardlinkPacket : public CardlinkTest {};

// Start byte 0x02, then the body length 4, low byte first, then one record: field 0x19 = 25,
// length 1 (also low byte first) and the digit '1' as text. The CRC 0x9691 closes the packet, high
// byte first.
const Bytes kSample{0x02, 0x04, 0x00, 0x19, 0x01, 0x00, 0x31, 0x96, 0x91};

// The CRC runs over everything passed in, start byte and length included. The packet is taken by
// value, so the caller's bytes stay as they were.
Bytes WithCrc(Bytes p)
{
    const uint16_t crc = cardlink::Crc16(p.data(), static_cast<int>(p.size()));
    p.push_back(static_cast<uint8_t>(crc >> 8));
    p.push_back(static_cast<uint8_t>(crc & 0xFF));
    return p;
}

} // namespace

TEST_F(CardlinkPacket, CrcCheckValueAndSamplePacket)
{
    const char* digits = "123456789";
    EXPECT_EQ(cardlink::Crc16(reinterpret_cast<const uint8_t*>(digits), 9), 0xFEE8);
    // Crc16msb returns it swapped, so that a low-byte-first store puts it high byte first.
    EXPECT_EQ(cardlink::Crc16msb(reinterpret_cast<const uint8_t*>(digits), 9), 0xE8FE);
    KorvelPacket p;
    p.SetIntField(25, 1);
    uint8_t buf[64];
    const int n = p.ToPkt(buf, sizeof buf);
    EXPECT_EQ(Bytes(buf, buf + n), kSample);
}

TEST_F(CardlinkPacket, ReadsOrRejectsWholePackets)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int result;
        const char* log;
    };
    // Most rejected cases break one thing only. The length case states a body of 5, which needs 3
    // + 5 + 2 = 10 bytes where 9 are given. The record case states 9 value bytes where one is left
    // in the body; its CRC is computed anew, so that the record check is what refuses it.
    const Case cases[] = {
        {"sample", kSample, 1, ""},
        {"swapped CRC", SwapCrc(kSample), 0, "BAD CRC"},
        {"bad start", WithCrc({0x03, 0x04, 0x00, 0x19, 0x01, 0x00, 0x31}), 0, "BAD PKT START"},
        {"length over the bytes", {0x02, 0x05, 0x00, 0x19, 0x01, 0x00, 0x31, 0x96, 0x91}, 0, "BAD PKT LEN"},
        {"record past its body", WithCrc({0x02, 0x04, 0x00, 0x19, 0x09, 0x00, 0x31}), 0, "BAD FIELD LEN F_25=9"},
        {"a single ACK", {0x06}, 0, "BAD PKT START"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KorvelPacket p;
        EXPECT_EQ(p.AddFromPkt(c.bytes.data(), static_cast<int>(c.bytes.size())), c.result);
        if (c.result) {
            EXPECT_STREQ(p.GetField(25).GetChar(), "1");
            EXPECT_EQ(p.GetPktCode(), 1);
        } else {
            // A refused packet must leave the object as if nothing had been read: no field 25 and
            // no packet code.
            EXPECT_FALSE(p.Has(25));
            EXPECT_EQ(p.GetPktCode(), -1);
            EXPECT_NE(Log().find(c.log), std::string::npos);
        }
    }
}

TEST_F(CardlinkPacket, FieldsLeaveInAscendingOrder)
{
    // Set as 27, 0, 25 on purpose, so that the order of the calls cannot pass for the order of the
    // field numbers.
    KorvelPacket p;
    p.SetCharField(27, "T1");
    p.SetIntField(0, 10000);
    p.SetIntField(25, 1);
    uint8_t buf[64];
    const int n = p.ToPkt(buf, sizeof buf);
    const Fields f = RecordsOf(Bytes(buf, buf + n));
    EXPECT_EQ(f, (Fields{{0, "10000"}, {25, "1"}, {27, "T1"}}));
    EXPECT_TRUE(KorvelPacket::WellFormed(buf, n));
    // A buffer too small for the packet gets nothing.
    EXPECT_EQ(p.ToPkt(buf, n - 1), 0);
}

TEST_F(CardlinkPacket, ReceiptTextJoinedFromThreeParts)
{
    Bytes first = Records({{39, "1"}, {13, "AUTH01"}});
    // The record states 6 bytes but brings only "AB" in this part. The later parts carry bare text
    // without a record header, and "CD" and "EF" complete the six.
    const Bytes f90{90, 6, 0, 'A', 'B'};
    first.insert(first.end(), f90.begin(), f90.end());
    const Bytes parts[] = {SohPart(1, first), SohPart(2, B("CD")), SohPart(0, B("EF"))};
    const int kinds[] = {2, 3, 4};
    // One object takes all three parts in turn, since the text is collected in it between the
    // calls.
    KorvelPacket p;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(KorvelPacket::GetPktType(parts[i].data(), static_cast<int>(parts[i].size())), kinds[i]);
        EXPECT_EQ(p.AddFromPkt(parts[i].data(), static_cast<int>(parts[i].size())), kinds[i]);
    }
    EXPECT_STREQ(p.GetField(90).GetChar(), "ABCDEF");
    EXPECT_STREQ(p.GetField(39).GetChar(), "1");
    EXPECT_STREQ(p.GetField(13).GetChar(), "AUTH01");
}

TEST_F(CardlinkPacket, ReceiptTextOverTheCollectorIsRejected)
{
    // The record states 0xFFFF = 65,535 bytes. The first part brings 65,000 of them and is
    // accepted; another 1,000 would make 66,000, so the second part is refused, the collected
    // length stays at 65,000 and field 90 is not set.
    Bytes first{90, 0xFF, 0xFF};
    first.insert(first.end(), 65000, 'x');
    const Bytes part1 = SohPart(1, first);
    const Bytes part2 = SohPart(2, Bytes(1000, 'y'));
    KorvelPacket p;
    ASSERT_EQ(p.AddFromPkt(part1.data(), static_cast<int>(part1.size())), 2);
    EXPECT_EQ(p.AddFromPkt(part2.data(), static_cast<int>(part2.size())), 0);
    EXPECT_EQ(p.ChkLen(), 65000);
    EXPECT_FALSE(p.Has(90));
}

TEST_F(CardlinkPacket, ZeroByteInsideAValue)
{
    // The explicit length of 3 keeps the zero byte, at which a string built from the bare literal
    // would end.
    const Bytes pkt = Stx({{19, std::string("a\0b", 3)}, {90, std::string("x\0y", 3)}});
    KorvelPacket p;
    ASSERT_EQ(p.AddFromPkt(pkt.data(), static_cast<int>(pkt.size())), 1);
    EXPECT_EQ(p.GetField(19).GetLen(), 3);
    EXPECT_EQ(std::memcmp(p.GetField(19).GetChar(), "a\0b", 3), 0);
    // The receipt text ends at its zero byte.
    EXPECT_EQ(p.GetField(90).GetLen(), 1);
    EXPECT_STREQ(p.GetField(90).GetChar(), "x");
}

TEST_F(CardlinkPacket, PacketTypes)
{
    struct Case {
        const char* name;
        Bytes bytes;
        int type;
    };
    // The part number decides the type: 1 is the first part, 0 the last, and another number such
    // as 7 a middle one. The final case states 9 bytes where only 3 follow its length, and gets
    // type 0 like the ACK.
    const Case cases[] = {
        {"ACK", {0x06}, 0},
        {"STX", kSample, 1},
        {"first part", SohPart(1, B("x")), 2},
        {"middle part", SohPart(7, B("x")), 3},
        {"last part", SohPart(0, B("x")), 4},
        {"header past the bytes", {0x01, 0x09, 0x00, 0x40, 0x00, 0x02}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(KorvelPacket::GetPktType(c.bytes.data(), static_cast<int>(c.bytes.size())), c.type);
    }
}
