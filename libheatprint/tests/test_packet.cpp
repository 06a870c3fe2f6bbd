// Packet building and parsing of the printer protocol, and its CRC-8.
#include "heatprint/packet_parser.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A packet over its own buffer, filled from text for parsing tests.
struct Buf {
    // The packet works directly on this storage, so a copied Buf would have a packet that still
    // writes to the original's bytes. Hand over pointers instead, as the raster test does.
    std::vector<uint8_t> bytes;
    Packet p;
    explicit Buf(size_t size = 64) : bytes(size) { Packet_Init(&p, bytes.data(), static_cast<uint16_t>(size)); }
    std::string text() const { return std::string(bytes.begin(), bytes.begin() + p.numOfElements); }
    // Replaces the content with raw bytes, bypassing the insert functions and their checks, so
    // that malformed packets can be parsed too. The body must not be longer than the buffer.
    // Clearing first lets one Buf be loaded several times.
    void load(const std::string& body)
    {
        Packet_Clear(&p);
        std::copy(body.begin(), body.end(), bytes.begin());
        Packet_SetNumOfElements(&p, static_cast<uint16_t>(body.size()));
    }
};

// Appends the check value as two upper-case hex digits, computed over the command code digits as
// well. It relies on the library's own Crc8, so the arithmetic itself is pinned down by the Crc8
// test and the literal packets.
std::string WithCrc(const std::string& body)
{
    char t[3];
    std::snprintf(t, sizeof t, "%02X", Crc8(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    return body + t;
}

// Computes one table entry bit by bit: shift left, and XOR with 0x31 whenever a one leaves at the
// top. Index 1 reaches 0x80 after seven shifts, and the eighth gives 0x31, the entry expected
// below.
uint8_t BitwiseCrc(uint8_t index)
{
    uint8_t c = index;
    for (int b = 0; b < 8; ++b)
        c = static_cast<uint8_t>(c & 0x80 ? (c << 1) ^ 0x31 : c << 1);
    return c;
}

} // namespace

TEST(Crc8, TableMatchesThePolynomialAndTheCheckValue)
{
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(Crc8Table[i], BitwiseCrc(static_cast<uint8_t>(i))) << i;
    EXPECT_EQ(Crc8Table[0], 0x00);
    EXPECT_EQ(Crc8Table[1], 0x31);
    const std::string check = "123456789";
    EXPECT_EQ(Crc8(reinterpret_cast<const uint8_t*>(check.data()), check.size()), 0xF7);
    // With no data the result is the starting value, 0xFF.
    EXPECT_EQ(Crc8(nullptr, 0), 0xFF);
}

TEST(PacketBuild, LineFeedIsTheCodeAndItsCrcAlone)
{
    Buf b;
    ASSERT_TRUE(Packet_InsertCommandCode(&b.p, 0x13));
    Packet_InsertCrc(&b.p);
    EXPECT_EQ(b.text(), "1351");
}

struct BuildCase {
    const char* name;
    void (*fill)(Packet*);
    const char* expectedBeforeCrc;
};

// Numbers are written in hex without leading zeros, so 0 is "0", while buffer bytes always take
// two digits, so 0x0A is "0A". Between parameters stands 0x1F. Its literal is closed before "20",
// or the escape would take in the digits after it.
const BuildCase kBuildCases[] = {
    {"zero", [](Packet* p) { Packet_InsertParamUint32(p, 0); }, "11" "0"},
    {"ff", [](Packet* p) { Packet_InsertParamUint32(p, 255); }, "11" "FF"},
    {"max", [](Packet* p) { Packet_InsertParamUint32(p, 0xFFFFFFFFu); }, "11" "FFFFFFFF"},
    {"buffer", [](Packet* p) { const uint8_t d[] = {0x0A, 0xFF}; Packet_InsertParamBuffer(p, d, 2); }, "11" "0AFF"},
    {"string", [](Packet* p) { Packet_InsertParamString(p, reinterpret_cast<const uint8_t*>("\x80" "b"), 2); },
     "11" "\x80" "b"},
    {"two", [](Packet* p) { Packet_InsertParamUint32(p, 1); Packet_InsertParamUint32(p, 0x20); },
     "11" "1\x1F" "20"},
    {"empty string", [](Packet* p) { Packet_InsertParamString(p, nullptr, 0); }, "11"},
};

class PacketBuildCases : public ::testing::TestWithParam<BuildCase> {};

TEST_P(PacketBuildCases, EncodesParametersAndDropsTheLastSeparator)
{
    Buf b;
    Packet_InsertCommandCode(&b.p, 0x11);
    GetParam().fill(&b.p);
    Packet_InsertCrc(&b.p);
    EXPECT_EQ(b.text(), WithCrc(GetParam().expectedBeforeCrc));
}

INSTANTIATE_TEST_SUITE_P(All, PacketBuildCases, ::testing::ValuesIn(kBuildCases),
                         [](const auto& info) {
                             std::string n = info.param.name;
                             // GoogleTest allows only letters, digits and underscores in test
                             // names, so "empty string" becomes "empty_string".
                             for (char& c : n)
                                 if (c == ' ')
                                     c = '_';
                             return n;
                         });

TEST(PacketBuild, CommandCodeUsesTheLowByte)
{
    Buf b;
    Packet_InsertCommandCode(&b.p, 0x1FE);
    EXPECT_EQ(b.text(), "FE");
}

TEST(PacketBuild, RefusesWhatWouldCrowdOutTheCheckDigits)
{
    Buf b(8);  // code(2) + "123" + 0x1F = 6 leaves exactly the 2 check digits
    Packet_InsertCommandCode(&b.p, 0x10);
    EXPECT_TRUE(Packet_InsertParamString(&b.p, reinterpret_cast<const uint8_t*>("123"), 3));
    EXPECT_FALSE(Packet_InsertParamUint32(&b.p, 0));
    EXPECT_FALSE(Packet_InsertByte(&b.p, 'x'));
    EXPECT_EQ(b.p.numOfElements, 6);
    // The check digits take the place of the last separator, so the six bytes held so far end up
    // as a packet of seven.
    Packet_InsertCrc(&b.p);
    EXPECT_EQ(b.text(), WithCrc("10123"));

    Buf c(8);
    Packet_InsertCommandCode(&c.p, 0x10);
    // Four characters and their separator after the code make 7 bytes, and the two check digits
    // would bring that to 9 in a buffer of 8. The separator counts although it would be dropped at
    // the end.
    EXPECT_FALSE(Packet_InsertParamString(&c.p, reinterpret_cast<const uint8_t*>("1234"), 4));
    EXPECT_EQ(c.p.numOfElements, 2);  // nothing written
}

TEST(PacketBuild, RasterFitsUpTo2041BitmapBytesInTheWorkBuffer)
{
    std::vector<uint8_t> bitmap(2042, 0x55);
    Buf ok(4095), over(4095);
    // The code and the parameters "0", "48" and "1C" with their separators take 10 bytes. 2041
    // bitmap bytes add 4082 digits and a separator, making 4093, and the check digits fill the
    // buffer to exactly 4095. One more bitmap byte would need 4097.
    for (Buf* b : {&ok, &over}) {
        Packet_InsertCommandCode(&b->p, 0x16);
        Packet_InsertParamUint32(&b->p, 0);
        Packet_InsertParamUint32(&b->p, 72);
        Packet_InsertParamUint32(&b->p, 28);
    }
    EXPECT_TRUE(Packet_InsertParamBuffer(&ok.p, bitmap.data(), 2041));
    EXPECT_FALSE(Packet_InsertParamBuffer(&over.p, bitmap.data(), 2042));
}

TEST(PacketBuild, TextNeverCarriesASeparatorOrAFrameMarker)
{
    // A separator inside a text would read as the end of the parameter. The text is refused as a
    // whole, so even the "a" before the bad byte is not inserted.
    for (const char* bad : {"a\x1F" "b", "a\x02", "\x03"}) {
        Buf b;
        Packet_InsertCommandCode(&b.p, 0x10);
        EXPECT_FALSE(Packet_InsertParamString(&b.p, reinterpret_cast<const uint8_t*>(bad), std::strlen(bad))) << bad;
        EXPECT_EQ(b.p.numOfElements, 2);
    }
}

TEST(PacketParse, ReadsNumbersUntilNothingIsLeft)
{
    Buf b;
    b.load(WithCrc("10" "0\x1F" "1F"));
    EXPECT_TRUE(Packet_CheckCrc(&b.p));
    uint8_t code = 0;
    ASSERT_TRUE(Packet_GetCommandCode(&b.p, &code));
    EXPECT_EQ(code, 0x10);
    // Starts at a value the packet does not contain, so the zero read first is seen to have been
    // stored.
    uint32_t v = 99;
    EXPECT_EQ(Packet_GetParamUint32(&b.p, &v), PACKET_PARAM_OK);
    EXPECT_EQ(v, 0u);
    EXPECT_EQ(Packet_GetParamUint32(&b.p, &v), PACKET_PARAM_OK);
    EXPECT_EQ(v, 0x1Fu);
    EXPECT_EQ(Packet_GetParamUint32(&b.p, &v), PACKET_PARAM_NONE);
}

TEST(PacketParse, GoodAnswerToTheLineFeed)
{
    Buf b;
    b.load("1308A");
    EXPECT_TRUE(Packet_CheckCrc(&b.p));
    uint32_t result = 9;
    // The command code has not been read here, yet the parameter is 0 and not 130: parameter
    // reading skips the code by itself. The final "8A" is the check value and not part of the
    // number.
    EXPECT_EQ(Packet_GetParamUint32(&b.p, &result), PACKET_PARAM_OK);
    EXPECT_EQ(result, 0u);
}

struct NumberCase {
    const char* body;  // without CRC
    int result;
    // Compared only when the result is PACKET_PARAM_OK.
    uint32_t value;
};

class PacketNumberCases : public ::testing::TestWithParam<NumberCase> {};

TEST_P(PacketNumberCases, ReadsTheFirstParameter)
{
    Buf b;
    b.load(WithCrc(GetParam().body));
    uint32_t v = 0xDEAD;
    EXPECT_EQ(Packet_GetParamUint32(&b.p, &v), GetParam().result);
    if (GetParam().result == PACKET_PARAM_OK) {
        EXPECT_EQ(v, GetParam().value);
    }
}

// Eight hex digits are the most a 32-bit number needs, so nine are invalid. A separator right
// after the code means a parameter that is present but empty, whereas nothing after the code means
// there is none.
INSTANTIATE_TEST_SUITE_P(All, PacketNumberCases,
                         ::testing::Values(NumberCase{"14ff", PACKET_PARAM_OK, 255},
                                           NumberCase{"14FFFFFFFF", PACKET_PARAM_OK, 0xFFFFFFFFu},
                                           NumberCase{"14123456789", PACKET_PARAM_INVALID, 0},
                                           NumberCase{"141G", PACKET_PARAM_INVALID, 0},
                                           NumberCase{"14\x1F" "1", PACKET_PARAM_EMPTY, 0},
                                           NumberCase{"14", PACKET_PARAM_NONE, 0}));

TEST(PacketParse, StringsAndBuffers)
{
    Buf b;
    b.load(WithCrc("16" "ab\x1F" "0aFF\x1F" "ABC"));
    uint8_t* ptr = nullptr;
    uint16_t len = 0;
    ASSERT_EQ(Packet_GetParamString(&b.p, &ptr, &len), PACKET_PARAM_OK);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ptr), len), "ab");
    ASSERT_EQ(Packet_GetParamBuffer(&b.p, &ptr, &len), PACKET_PARAM_OK);
    ASSERT_EQ(len, 2);
    EXPECT_EQ(ptr[0], 0x0A);
    EXPECT_EQ(ptr[1], 0xFF);
    EXPECT_EQ(Packet_GetParamBuffer(&b.p, &ptr, &len), PACKET_PARAM_INVALID);  // odd digit count
    // The odd-length "ABC" was consumed although it was refused, so the next read finds nothing
    // left instead of failing on it again.
    EXPECT_EQ(Packet_GetParamBuffer(&b.p, &ptr, &len), PACKET_PARAM_NONE);
}

TEST(PacketParse, ThreeBytesOrFewerFailBothChecks)
{
    // The shortest complete packet has four bytes: two code digits and two check digits.
    for (const char* body : {"", "1", "13", "130"}) {
        Buf b;
        b.load(body);
        uint8_t code = 0;
        EXPECT_FALSE(Packet_CheckCrc(&b.p)) << body;
        EXPECT_FALSE(Packet_GetCommandCode(&b.p, &code)) << body;
    }
}

TEST(PacketParse, WrongOrNonHexCheckDigitsFail)
{
    Buf b;
    b.load("1308B");
    EXPECT_FALSE(Packet_CheckCrc(&b.p));
    b.load("1308Z");
    EXPECT_FALSE(Packet_CheckCrc(&b.p));
    // The digits are compared by value, so "8a" equals the "8A" of the good answer.
    b.load("1308a");  // lower-case digits are still digits
    EXPECT_TRUE(Packet_CheckCrc(&b.p));
}
