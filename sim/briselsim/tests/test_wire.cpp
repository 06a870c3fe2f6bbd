/*
 * Checks the Brisel wire format in both directions: building BER lengths and frames, parsing them
 * back, cutting a byte stream into frames and junk, and Base64. The tests share only the hex
 * helper and keep no state between them. Expected bytes are mostly written out as hex, so an error
 * made alike by builder and parser still shows; the splitting test instead builds, parses and
 * rejoins a message.
 */
#include "briselsim/wire.h"

#include <gtest/gtest.h>

namespace {

using namespace briselsim;

std::string Bytes(const std::string& hex)
{
    std::string out;
    // ASSERT_TRUE would not compile here, since it needs a function returning void. After bad hex
    // the test therefore goes on with whatever is in `out`.
    EXPECT_TRUE(Unhex(hex, out)) << hex;
    return out;
}

TEST(BriselWire, BerLengthsTakeTheFewestBytes)
{
    // Each pair straddles a change of form: up to 127 the length is its own byte, from 128 a first
    // byte of 0x80 plus the number of length bytes precedes it. So 255 gives 81 FF, and 256 gives
    // 82 01 00.
    const struct {
        size_t length;
        const char* hex;
    } cases[] = {{0, "00"}, {5, "05"}, {127, "7F"}, {128, "8180"}, {255, "81FF"}, {256, "820100"},
                 {65535, "82FFFF"}, {65536, "83010000"}, {0x1000000, "8401000000"}};
    for (const auto& c : cases)
        EXPECT_EQ(Hex(BerLength(c.length)), c.hex) << c.length;
}

TEST(BriselWire, FramesCarryPartNumberCountAndData)
{
    // A 5-byte message in one frame: 28 bytes.
    EXPECT_EQ(Hex(BuildFrames("hello", 0).at(0)),
              "3F6E19" "1F84430401000000" "1F84440401000000" "1F840005" + Hex("hello"));
    // 130 bytes: a data TLV 1F 84 00 81 82, content 151 bytes.
    const auto big = BuildFrames(std::string(130, 'x'), 0);
    ASSERT_EQ(big.size(), 1u);
    EXPECT_EQ(big[0].size(), 155u);
    EXPECT_EQ(Hex(big[0].substr(0, 4)), "3F6E8197");
    // The data TLV starts at 20: 4 bytes of frame header, then two TLVs of 8 bytes each.
    EXPECT_EQ(Hex(big[0].substr(20, 5)), "1F84008182");

    const struct {
        size_t length, pack;
        std::vector<size_t> parts;
    } cases[] = {
        {250, 100, {100, 100, 50}}, {250, 250, {250}}, {250, 4096, {250}}, {250, 0, {250}}, {500, 250, {250, 250}},
    };
    for (const auto& c : cases) {
        // The letters repeat every 26, so parts start differently (at pack 100 the second starts
        // with 'w') and swapped parts would fail the comparison with `joined`.
        std::string message;
        for (size_t i = 0; i < c.length; ++i)
            message += static_cast<char>('a' + i % 26);
        const auto frames = BuildFrames(message, c.pack);
        // Must be fatal: the loop below indexes `c.parts` by frame number.
        ASSERT_EQ(frames.size(), c.parts.size()) << c.length << "/" << c.pack;
        std::string joined;
        for (size_t i = 0; i < frames.size(); ++i) {
            Frame f;
            ASSERT_TRUE(ParseFrame(frames[i], f));
            EXPECT_TRUE(f.fault.empty()) << f.fault;
            EXPECT_EQ(f.part, i + 1);
            EXPECT_EQ(f.count, frames.size());
            EXPECT_EQ(f.data.size(), c.parts[i]);
            joined += f.data;
        }
        EXPECT_EQ(joined, message);
    }
    // An empty message gives no frame at all, not one frame with empty data.
    EXPECT_TRUE(BuildFrames("", 0).empty());
}

// The reader takes frames as they trickle in, and tells junk and refused
// frames apart from frames.
TEST(BriselWire, ReaderSeparatesFramesFromJunk)
{
    const std::string good = BuildFrame(2, 3, "abc");
    const struct {
        const char* name;
        std::string bytes;
        std::vector<std::string> units;  // "F:<data>" or "J:<junk hex>"
    } cases[] = {
        {"one frame", good, {"F:abc"}},
        {"stray byte first", "\xFF" + good, {"J:FF", "F:abc"}},
        {"two frames", good + good, {"F:abc", "F:abc"}},
        {"no content", Bytes("3F6E00") + good, {"J:3F6E00", "F:abc"}},
        {"2 GiB declared", Bytes("3F6E8480000000") + good, {"J:3F6E8480000000", "F:abc"}},
        {"six length bytes", Bytes("3F6E86") + good, {"J:3F6E86", "F:abc"}},
        {"content of no TLV", Bytes("3F6E05AABBCCDDEE"), {"F:"}},
        {"half a frame", good.substr(0, 10), {}},
    };
    for (const auto& c : cases) {
        // Byte by byte and all at once must give the same units, so 3F6E00 has to come out as one
        // piece of junk even when it trickles in. No case is empty, as a chunk of 0 would never
        // advance the loop.
        for (size_t chunk : {size_t(1), c.bytes.size()}) {
            FrameReader reader;
            std::vector<std::string> units;
            for (size_t at = 0; at < c.bytes.size(); at += chunk) {
                reader.feed(c.bytes.data() + at, std::min(chunk, c.bytes.size() - at));
                Frame f;
                std::string junk, why;
                // One feed can complete several units, as "two frames" does in a single chunk, so
                // the reader is drained before the next feed.
                for (FrameReader::Got got; (got = reader.next(f, junk, why)) != FrameReader::Got::Nothing;)
                    units.push_back(got == FrameReader::Got::Frame ? "F:" + f.data : "J:" + Hex(junk));
            }
            EXPECT_EQ(units, c.units) << c.name << " in chunks of " << chunk;
        }
    }
}

TEST(BriselWire, ContentFaultsAreNamed)
{
    const struct {
        const char* name;
        std::string content;
        bool number, count;
        const char* fault;
    } cases[] = {
        {"all three", Tlv(kTagPartNumber, Le32(1)) + Tlv(kTagPartCount, Le32(1)) + Tlv(kTagPartData, "x"), true, true,
         ""},
        {"data only", Tlv(kTagPartData, "x"), false, false, "TLV 1F8400 out of place"},
        {"count of 2 bytes", Tlv(kTagPartNumber, Le32(1)) + Tlv(kTagPartCount, "\x01") + Tlv(kTagPartData, "x"), true,
         false, "TLV 1F8444 of 1 bytes"},
        {"cut short", Tlv(kTagPartNumber, Le32(1)) + Bytes("1F8444"), true, false,
         "a TLV runs past the frame at byte 8"},
    };
    for (const auto& c : cases) {
        Frame f;
        ParseContent(c.content, f);
        // What was read before the fault stays: "cut short" keeps its part number, and the fault
        // gives byte 8, where the TLV after that first 8-byte one begins.
        EXPECT_EQ(f.hasNumber, c.number) << c.name;
        EXPECT_EQ(f.hasCount, c.count) << c.name;
        EXPECT_EQ(f.fault, c.fault) << c.name;
    }
}

TEST(BriselWire, Base64FollowsRfc4648)
{
    const struct {
        const char* plain;
        const char* coded;
    } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
                 {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& c : cases) {
        EXPECT_EQ(Base64Encode(c.plain), c.coded);
        EXPECT_EQ(Base64Decode(c.coded), c.plain);
    }
    // The bits of FB FF split into 62, 63 and 60, which reaches both signs of the alphabet, '+'
    // and '/'.
    EXPECT_EQ(Base64Encode(std::string("\xFB\xFF", 2)), "+/8=");
    // Decoding stops at the first character outside the alphabet; a single
    // leftover character gives nothing.
    EXPECT_EQ(Base64Decode("Zm9v YmFy"), "foo");
    // "Zm9v" is a full group; the extra 'Y' holds 6 bits, too few for a byte.
    EXPECT_EQ(Base64Decode("Zm9vY"), "foo");
    EXPECT_EQ(Base64Decode("Z"), "");
}

} // namespace
