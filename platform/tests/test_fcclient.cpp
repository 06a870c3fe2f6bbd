/*
 * Checks the building and parsing of frames against check digits worked out in the tests: the XOR
 * of the bytes after 0x02 up to and including 0x03, written as two hexadecimal digits.
 */
#include "fcclient/frame.h"

#include <gtest/gtest.h>

using namespace fcclient;

TEST(FcClientFrame, BuildsTheDocumentedStatusFrame)
{
    std::string f = buildFrame("TOVK", '1', 0x00, {});
    // The parts are 0x02, TOVK, the id, two code digits, 0x03 and two check digits: 1 + 4 + 1 + 2
    // + 1 + 2 = 11.
    ASSERT_EQ(f.size(), 11u);
    uint8_t x = 0;
    for (char c : std::string("TOVK100\x03"))
        x ^= static_cast<uint8_t>(c);
    char want[3];
    std::snprintf(want, sizeof want, "%02X", x);
    EXPECT_EQ(f, std::string("\x02TOVK100\x03") + want);
}

TEST(FcClientFrame, ParsesAReplyAndItsFields)
{
    std::string body = std::string("1") + "30" + "00" + "12\x1C" + "ab\x1C" + "\x03";
    uint8_t x = 0;
    for (char c : body)
        x ^= static_cast<uint8_t>(c);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02X", x);
    std::string buf = std::string("\x06\x02") + body + cs + "rest";
    Reply r;
    size_t used = 0;
    ASSERT_EQ(parseReply(buf, r, used), ParseResult::Ok);
    EXPECT_EQ(r.id, '1');
    EXPECT_EQ(r.code, 0x30);
    EXPECT_EQ(r.error, 0);
    EXPECT_EQ(r.fields, (std::vector<std::string>{"12", "ab"}));
    EXPECT_EQ(buf.substr(used), "rest");
}

TEST(FcClientFrame, ReportsIncompleteAndBadFrames)
{
    Reply r;
    size_t used = 0;
    // The literal is split because a \x escape takes in every hexadecimal digit that follows it,
    // here 13000.
    EXPECT_EQ(parseReply("\x02" "13000", r, used), ParseResult::Incomplete);
    EXPECT_EQ(parseReply(std::string("\x02" "13000\x03") + "0", r, used), ParseResult::Incomplete);
    EXPECT_EQ(parseReply(std::string("\x02" "130000\x03") + "ZZ", r, used), ParseResult::Bad);
}
