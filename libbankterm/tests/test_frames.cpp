// The terminal line's frames: writing messages in parts, reading them back,
// and what counts as no frame.
#include "fake_port.h"
#include "terminal.h"

#include <gtest/gtest.h>

namespace {

// A terminal joined to a fake port whose two directions the test can see. The port works on s, so
// s must be declared before t: it is then built first and destroyed last.
struct Line {
    FakePort::Shared s;
    Terminal t{std::make_unique<FakePort>(s)};
    // Connecting discards waiting input, so feed has to come after construction. A pack size of 0
    // leaves messages uncut.
    explicit Line(int pack = 0) { t.connect("/dev/fake", 115200, 100, pack); }
    void feed(const std::string& bytes) { s.input.insert(s.input.end(), bytes.begin(), bytes.end()); }
};

} // namespace

TEST(BankTermFrames, MessagesAreWrittenAsTheFrameLayoutSays)
{
    Line five;
    // The content is two 8-byte number fields and 4 + 5 bytes of data, 25 or 0x19 in all; with the
    // two header bytes and one length byte that makes 28. The part number and count are 4 bytes
    // each, lowest byte first.
    EXPECT_EQ(five.t.send("hello"), 28);
    EXPECT_EQ(Hex(five.s.written), "3F 6E 19 1F 84 43 04 01 00 00 00 1F 84 44 04 01 00 00 00 1F 84 00 05 68 65 6C 6C 6F");

    Line big;
    // From 128 on a length takes the form 81 xx. The data length 130 is 81 82, the content is 16 +
    // 3 + 2 + 130 = 151, written 81 97, and the frame is 155 bytes. The data field starts at 2 + 2
    // + 16 = 20.
    const std::string message(130, 'm');
    EXPECT_EQ(big.t.send(message), 155);
    EXPECT_EQ(Hex(big.s.written.substr(0, 4)), "3F 6E 81 97");
    EXPECT_EQ(Hex(big.s.written.substr(20, 5)), "1F 84 00 81 82");

    // An empty message produces no frame at all, not a frame without data.
    Line none;
    EXPECT_EQ(none.t.send(""), 0);
    EXPECT_TRUE(none.s.writes.empty());
}

TEST(BankTermFrames, PackSizeCutsMessagesIntoNumberedParts)
{
    // A message no longer than the pack size stays whole, and 0 or a negative size turns cutting
    // off.
    const struct {
        int pack;
        std::vector<size_t> parts;
    } cases[] = {{100, {100, 100, 50}}, {250, {250}}, {300, {250}}, {0, {250}}, {-1, {250}}};
    const std::string message(250, 'a');
    for (const auto& c : cases) {
        Line line(c.pack);
        line.t.send(message);
        EXPECT_EQ(line.s.writes.size(), c.parts.size()) << c.pack;  // one write per frame
        std::vector<size_t> sizes;
        const auto messages = Messages(line.s.written, &sizes);
        EXPECT_EQ(sizes, c.parts) << c.pack;
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_EQ(messages[0], message);
    }
    Line three(100);
    three.t.send(message);
    const std::string& w = three.s.written;
    // Each frame: number i, count 3.
    for (uint32_t i = 1, at = 0; i <= 3; ++i) {
        const tlvtag_t frame = bertlv::calculate_tlv(reinterpret_cast<const byte_t*>(w.data()) + at, w.size() - at);
        Context c;
        c.setdata(frame.data(), frame.length);
        uint32_t number = 0, count = 0;
        c.get(TAG_PART_NUMBER, number);
        c.get(TAG_PART_COUNT, count);
        EXPECT_EQ(number, i);
        EXPECT_EQ(count, 3u);
        at += static_cast<uint32_t>(frame.total);
    }
}

TEST(BankTermFrames, ReadsWholeMessagesAndRefusesWhatIsNoFrame)
{
    // Strings with a zero byte are given their length, because the literal alone would end there.
    // This frame has no part number or count and is taken as a complete message.
    const std::string dataOnly = std::string("\x3F\x6E\x07\x1F\x84\x00\x03", 7) + "abc";
    const std::string twoOfThree = Frame("AB", 2, 3) + Frame("CD", 3, 3);
    struct Case {
        const char* name;
        std::string bytes;
        std::string message;
        size_t left;  // bytes still waiting afterwards
    };
    // An empty message means no frame was accepted; the bytes left show how far the reader went. A
    // stray byte pairs with the next frame's first byte as a header, so that frame has lost one
    // byte. 83 10 00 01 declares 1048577, one over 1 MiB. 85 announces five length bytes, which
    // stay unread. In the last case the data field claims 9 bytes where 4 remain.
    const Case cases[] = {
        {"whole message in parts", Frames(std::string(250, 'q'), 100), std::string(250, 'q'), 0},
        {"frame of data alone", dataOnly, "abc", 0},
        {"part 2 of 3 reads one more", twoOfThree, "ABCD", 0},
        {"part 3 of 2 alone", Frame("X", 3, 2) + Frame("Y"), "X", Frame("Y").size()},
        {"second of three missing", Frame("A", 1, 3), "", 0},
        {"stray byte before a header", "\x01" + Frame("Z"), "", Frame("Z").size() - 1},
        {"foreign header consumed", "ab", "", 0},
        {"header then silence", "\x3F\x6E", "", 0},
        {"declared length zero", std::string("\x3F\x6E\x00", 3), "", 0},
        {"content over 1 MiB", std::string("\x3F\x6E\x83\x10\x00\x01", 6), "", 0},
        {"five length bytes", std::string("\x3F\x6E\x85\x00\x00\x00\x00\x05", 8), "", 5},
        {"part count over 1024", Frame("A", 1, 1025) + Frame("B"), "", Frame("B").size()},
        {"truncated TLV dropped", std::string("\x3F\x6E\x08\x1F\x84\x00\x09", 7) + "abcd", "", 0},
    };
    for (const auto& c : cases) {
        Line line;
        line.feed(c.bytes);
        EXPECT_EQ(line.t.recieve(), c.message) << c.name;
        EXPECT_EQ(line.s.input.size(), c.left) << c.name;
        // A declared length must not turn into one huge read, even when it is refused afterwards.
        EXPECT_LE(line.s.largestRead, 1u << 20) << c.name;
    }
}

TEST(BankTermFrames, ConnectDropsWaitingBytesAndBtWaitTakesOne)
{
    FakePort::Shared s;
    // Bytes left from before the connection must not be taken for the start of a frame.
    s.input = {'o', 'l', 'd'};
    Terminal t(std::make_unique<FakePort>(s));
    EXPECT_EQ(t.connect("/dev/ttyACM1", 115200, 250, 250), 0);
    EXPECT_TRUE(s.input.empty());
    EXPECT_EQ(s.device, "/dev/ttyACM1");
    EXPECT_EQ(s.timeoutMs, 250u);
    EXPECT_EQ(t.pack_size(), 250);
    s.input = {'x', 'y'};
    t.bt_wait();
    EXPECT_EQ(s.input.size(), 1u);
    t.disconnect();
    EXPECT_FALSE(s.open);
}
