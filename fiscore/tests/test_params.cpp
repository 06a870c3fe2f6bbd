// Parameter codec over a command buffer laid out as the dispatcher leaves it.
#include "int64.h"
#include "params.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>

namespace {

// Request and reply share buf: load() lays out the request and resets the reader, the reads walk
// through its fields, and the writes put the reply at the front, DataSizeOut bytes long. A test
// calls load() before each new request.
class Codec : public ::testing::Test {
protected:
    void load(const std::string& request)
    {
        std::memset(buf, 0, sizeof buf);
        std::memcpy(buf, request.data(), request.size());
        CmdData = buf;
        CmdDataSize = static_cast<uint16_t>(request.size());
        Params_Reset();
    }
    std::string reply() const { return std::string(reinterpret_cast<const char*>(buf), DataSizeOut); }
    uint8_t buf[CMD_BUFFER_SIZE];
};

} // namespace

TEST_F(Codec, FieldsWithoutTrailingSeparatorAndMissingFields)
{
    // The literal is split because "\x1Cab" would be taken as one long hex escape.
    load("12\x1C" "ab");
    uint16_t len = 0;
    ASSERT_EQ(ReadParam(&len, 0, 100), 0);
    EXPECT_STREQ(Param, "12");
    ASSERT_EQ(ReadParam(&len, 0, 100), 0);
    EXPECT_STREQ(Param, "ab");
    // Reading past the last field is no error: it gives an empty Param and length 0.
    ASSERT_EQ(ReadParam(&len, 0, 100), 0);
    EXPECT_STREQ(Param, "");
    EXPECT_EQ(len, 0);
}

TEST_F(Codec, UnsignedShortReads)
{
    struct Case {
        const char* text;
        uint8_t result;
        uint16_t value;
    };
    const Case cases[] = {{"65535", 0, 65535}, {"65536", 3, 0}, {"12ab", 3, 0}, {"1.5", 3, 0}, {"", 0x40, 0}};
    for (const auto& c : cases) {
        load(c.text);
        // Starting from 7 shows that a refused read sets the value to 0 as well.
        uint16_t v = 7;
        EXPECT_EQ(ReadParamUShort(&v, 1), c.result) << c.text;
        EXPECT_EQ(v, c.value) << c.text;
    }
}

TEST_F(Codec, LongReadsClampAtTheSignedLimit)
{
    load("4294967295");
    uint32_t v = 0;
    // 2^32 - 1 is cut to 2^31 - 1 and the read still succeeds.
    ASSERT_EQ(ReadParamLong(&v, 1), 0);
    EXPECT_EQ(v, 2147483647u);
}

TEST_F(Codec, StringAndClearRefusesAnEmptyField)
{
    load("\x1C" "next");
    char text[16] = "old";
    // The refusal empties text and still steps over the field, so the next read finds "next".
    EXPECT_EQ(ReadParamStringAndClear(text, 12), 0x40);
    EXPECT_STREQ(text, "");
    ASSERT_EQ(ReadParamStringOrEmpty(text, 12), 0);
    EXPECT_STREQ(text, "next");
}

TEST_F(Codec, FieldsOfMaximumTenAreDigitsOnly)
{
    load("12a");
    // The same letters pass with a maximum of 20 or 100; it is the 10 that demands digits.
    EXPECT_EQ(ReadParam(nullptr, 0, 10), 3);
    load("0123456789");
    EXPECT_EQ(ReadParam(nullptr, 0, 10), 0);
}

TEST_F(Codec, ControlBytesReadAsSpacesAndTooLongIsRefused)
{
    load("a\tb\x1C" "toolong");
    ASSERT_EQ(ReadParam(nullptr, 0, 20), 0);
    EXPECT_STREQ(Param, "a b");
    EXPECT_EQ(ReadParam(nullptr, 0, 3), 3);
}

TEST_F(Codec, OperatorFieldWithAndWithoutInn)
{
    char inn[13], name[80];
    load("123456789012&Иванов");
    ASSERT_EQ(ReadParamOperINN(inn, name), 0);
    EXPECT_STREQ(inn, "123456789012");
    EXPECT_STREQ(name, "Иванов");
    load("12345&Иванов");
    EXPECT_EQ(ReadParamOperINN(inn, name), 3);
    load("Кассир");
    ASSERT_EQ(ReadParamOperINN(inn, name), 0);
    EXPECT_STREQ(inn, "");
    EXPECT_STREQ(name, "Кассир");
}

TEST_F(Codec, MoneyFieldsGoThroughFixedPoint)
{
    load("56.78");
    uint8_t v[8];
    ASSERT_EQ(ReadParamFix(v, 1), 0);
    uint8_t want[8];
    // The fixed point has four decimals: 56.78 becomes 567800.
    Int64SET(want, 567800);
    EXPECT_EQ(std::memcmp(v, want, 8), 0);
}

TEST_F(Codec, RepliesAreWrittenBehindTheRequestStillReadable)
{
    load("first\x1C" "second\x1C");
    ASSERT_EQ(ReadParam(nullptr, 0, 100), 0);
    // The reply must stay behind the reader: 6 request bytes are used when these 2 are written, 13
    // when the reply reaches 9.
    WriteParamUS(7);
    ASSERT_EQ(ReadParam(nullptr, 0, 100), 0);
    EXPECT_STREQ(Param, "second");
    WriteParamUL(123456);
    EXPECT_EQ(reply(), "7\x1C" "123456\x1C");
}

TEST_F(Codec, ReplyNeverPassesTheFrameLimit)
{
    load("");
    std::string big(5000, 'x');
    WriteParam(big.c_str());
    WriteParam("more");
    EXPECT_LE(DataSizeOut, 4096);
}
