// Frame reader and reply writer, driven through the receive callbacks of the
// channels and a captured send path, with the tick source under test control.
#include "command_buffer_linux.h"
#include "cycle.h"
#include "ffunc.h"
#include "non_volatile_memory.h"
#include "platform/ticks.h"
#include "status.h"

#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Builds STX, password, identifier, code, data, ETX and two checksum digits. The checksum is the
// XOR of everything after STX, ETX included: for password TOVK, identifier 1, code 00 and no data
// it is 34, and the frame is 11 bytes long.
std::string frame(const std::string& pw, char id, const std::string& code, const std::string& data,
                  bool lowerCs = false, int csDelta = 0)
{
    std::string f = "\x02" + pw + std::string(1, id) + code + data + "\x03";
    uint8_t x = 0;
    for (size_t i = 1; i < f.size(); ++i)
        x ^= static_cast<uint8_t>(f[i]);
    // A delta other than 0 spoils the checksum while keeping it two valid hex digits; the sum
    // wraps at 256.
    x = static_cast<uint8_t>(x + csDelta);
    char cs[3];
    std::snprintf(cs, sizeof cs, lowerCs ? "%02x" : "%02X", x);
    return f + cs;
}

// One call of the send hook, so replies can be checked for both their bytes and their channel.
struct Sent {
    int channel;
    std::string bytes;
};

class FrameReader : public ::testing::Test {
protected:
    void SetUp() override
    {
        // From here time moves only by Platform_TicksAdvance, so a slow machine cannot cause a
        // timeout.
        Platform_TicksSetManual(true);
        CommandBuffer_Init();
        // The queue, the reader's state and the flags are global and would otherwise carry over
        // from the test before.
        CommandBuffer_Clear();
        ReadFunction_Reset();
        SetRSActive(0);
        std::memcpy(config + CONFIG_PASSWORD, "TOVK", 4);
        OnLineFlag = 0x80;
        enq_byte_detected = 0;
        is_cmd_active = 0;
        ReturnFlag = 0;
        sent.clear();
        // The hook keeps a pointer to this fixture, so TearDown must remove it before the object
        // goes away.
        CommandBuffer_SetSendHook([this](int ch, const uint8_t* b, size_t n) {
            sent.push_back({ch, std::string(reinterpret_cast<const char*>(b), n)});
        });
    }
    void TearDown() override
    {
        CommandBuffer_SetSendHook(nullptr);
        CommandBuffer_Clear();
        ReadFunction_Reset();
        Platform_TicksSetManual(false);
        is_cmd_active = 0;
    }
    // Puts bytes into the queue as if they had come from the network. A failed ASSERT here leaves
    // this helper but not the calling test.
    void tcp(const std::string& s, int channel = Network_SocketCashSoft)
    {
        ASSERT_EQ(CommandBuffer_TcpReceiveCallback(reinterpret_cast<const uint8_t*>(s.data()),
                                                   static_cast<uint32_t>(s.size()), channel),
                  0);
    }
    // Runs the reader until it reports something other than "waiting".
    uint8_t read(int maxCalls = 10)
    {
        uint8_t r = ERROR_WAITING;
        for (int i = 0; i < maxCalls && r == ERROR_WAITING; ++i)
            r = ReadFunction();
        return r;
    }
    // Uses the stored size instead of a terminator, so any byte value in the data is kept.
    std::string data() const { return std::string(reinterpret_cast<const char*>(CmdCashSoftData), CmdCashSoftDataSize); }
    std::vector<Sent> sent;
};

} // namespace

TEST_F(FrameReader, AcceptsTheStatusFrameAndRepliesWithItsIdentifier)
{
    tcp(frame("TOVK", '1', "00", ""));
    ASSERT_EQ(read(), ERROR_OK);
    EXPECT_EQ(CurrCmdToExec, 0x00);
    EXPECT_EQ(protocol_ID, '1');
    EXPECT_EQ(CmdCashSoftDataSize, 0);

    // Marks a command as running, so the reply carries its identifier; the error reply test clears
    // it and gets a space.
    is_cmd_active = 1;
    SendReturn(0, nullptr, 0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, Network_SocketCashSoft);
    const std::string& r = sent[0].bytes;
    // STX, identifier 1, code 00 and error 00. The literal is split because the digits would
    // otherwise be read as part of the hex escape.
    EXPECT_EQ(r.substr(0, 6), "\x02" "10000");
    // ETX then the XOR of everything after STX, upper-case hex.
    uint8_t x = 0;
    // Stops before the two checksum digits but takes in ETX.
    for (size_t i = 1; i + 2 < r.size(); ++i)
        x ^= static_cast<uint8_t>(r[i]);
    char cs[3];
    std::snprintf(cs, sizeof cs, "%02X", x);
    EXPECT_EQ(r.substr(r.size() - 3), std::string("\x03") + cs);
}

TEST_F(FrameReader, LowerCaseDigitsAreAcceptedAndRepliesAreUpperCase)
{
    tcp(frame("TOVK", '7', "a5", "x\x1Cy", true));
    ASSERT_EQ(read(), ERROR_OK);
    EXPECT_EQ(CurrCmdToExec, 0xA5);
    EXPECT_EQ(data(), "x\x1Cy");
    is_cmd_active = 1;
    const uint8_t reply[] = {'o', 'k', 0x1C};
    SendReturn(0, reply, 3);
    // Nine bytes: STX, identifier 7, code A5, error 00 and the three data bytes. The code came in
    // lower case and goes back in upper case.
    EXPECT_EQ(sent.at(0).bytes.substr(0, 9), "\x02" "7A500ok\x1C");
}

TEST_F(FrameReader, FrameErrorsAreReportedByCode)
{
    struct Case {
        const char* name;
        std::string bytes;
        uint8_t expect;
    };
    // Each frame has one fault. The first turns the right checksum 34 into 35, and the last is a
    // single byte over the data limit with everything else correct.
    const Case cases[] = {
        {"bad checksum", frame("TOVK", '1', "00", "", false, 1), ERROR_CHECKSUM},
        {"non-hex checksum digit", std::string("\x02TOVK100\x03") + "G0", ERROR_CHECKSUM},
        {"wrong password", frame("ABCD", '1', "00", ""), ERROR_PASSWORD},
        {"4097 data bytes", frame("TOVK", '1', "40", std::string(4097, 'a')), ERROR_OVERFLOW},
    };
    for (const auto& c : cases) {
        // Bytes left from a refused frame, or a reader still inside one, would falsify the next
        // case.
        CommandBuffer_Clear();
        ReadFunction_Reset();
        tcp(c.bytes);
        EXPECT_EQ(read(), c.expect) << c.name;
    }
}

TEST_F(FrameReader, ExactlyFourKilobytesOfDataAreAccepted)
{
    // The limit itself still belongs to the accepted sizes; 4097 gives the overflow error.
    tcp(frame("TOVK", '1', "40", std::string(4096, 'a')));
    ASSERT_EQ(read(), ERROR_OK);
    EXPECT_EQ(CmdCashSoftDataSize, 4096);
}

TEST_F(FrameReader, ErrorReplyCarriesSpaceIdentifierAndLastAcceptedCode)
{
    tcp(frame("TOVK", '1', "30", ""));
    ASSERT_EQ(read(), ERROR_OK);
    // The delta of 5 makes this frame fail after its code 42 has arrived, yet the reply below
    // names code 30, from the last good frame.
    tcp(frame("TOVK", '2', "42", "", false, 5));
    ASSERT_EQ(read(), ERROR_CHECKSUM);
    is_cmd_active = 0;
    SendReturn(ERROR_CHECKSUM, nullptr, 0);
    ASSERT_EQ(sent.size(), 1u);
    // A space in place of the identifier, code 30 and error 07, then ETX at once, as there is no
    // data.
    EXPECT_EQ(sent[0].bytes.substr(0, 7), "\x02 3007\x03");
}

TEST_F(FrameReader, NonHexCodeDigitsDropTheFrameSilently)
{
    tcp(frame("TOVK", '1', "0G", ""));
    // A bad digit in the code gives no error at all, unlike one in the checksum, and the reader is
    // ready for the next frame.
    EXPECT_EQ(read(), ERROR_WAITING);
    tcp(frame("TOVK", '2', "01", ""));
    ASSERT_EQ(read(), ERROR_OK);
    EXPECT_EQ(CurrCmdToExec, 0x01);
    EXPECT_EQ(protocol_ID, '2');
}

TEST_F(FrameReader, StallOverTwoSecondsAbandonsTheFrame)
{
    std::string f = frame("TOVK", '1', "00", "");
    // STX and the password without the identifier, so the reader waits in the middle of a frame.
    tcp(f.substr(0, 5));
    EXPECT_EQ(read(), ERROR_WAITING);
    // 200 ticks are 2 s, so one tick is 10 ms.
    Platform_TicksAdvance(200);
    EXPECT_EQ(read(), ERROR_WAITING);  // exactly 2 s is still in time
    Platform_TicksAdvance(1);
    // The rest is already queued when the reader runs again, but the stall is judged first and the
    // complete frame comes too late.
    tcp(f.substr(5));
    EXPECT_EQ(ReadFunction(), ERROR_TIMEOUT);
    // The rest of the old frame is now outside a frame and ignored.
    EXPECT_EQ(read(), ERROR_WAITING);
    EXPECT_EQ(CommandBuffer_GetCount(), 0);
}

TEST_F(FrameReader, NulSwallowsTheNextFourBytesEvenAnStx)
{
    std::string f = frame("TOVK", '1', "00", "");
    // The NUL takes STX and three password letters of the first piece with it, and the whole frame
    // behind them is then read normally.
    tcp(std::string(1, '\0') + f.substr(0, 4) + f);
    ASSERT_EQ(read(), ERROR_OK);
    EXPECT_EQ(protocol_ID, '1');
    tcp(std::string(1, '\0') + f);  // the STX is swallowed: no frame
    EXPECT_EQ(read(), ERROR_WAITING);
}

TEST_F(FrameReader, BytesBehindAFrameStayQueued)
{
    tcp(frame("TOVK", '1', "01", "") + frame("TOVK", '2', "02", ""));
    // A single call gives back one frame and stops, although the second is already in the queue.
    ASSERT_EQ(ReadFunction(), ERROR_OK);
    EXPECT_EQ(CurrCmdToExec, 0x01);
    EXPECT_GT(CommandBuffer_GetCount(), 0);
    ASSERT_EQ(ReadFunction(), ERROR_OK);
    EXPECT_EQ(CurrCmdToExec, 0x02);
}

TEST_F(FrameReader, EnqOnRs232IsAnsweredAtOnceEvenMidFrame)
{
    SetRSActive(1);
    std::string f = frame("TOVK", '1', "00", "");
    // The ENQ comes after the identifier. The answer goes out inside the receive callback, before
    // the reader has run.
    std::string chunk = f.substr(0, 6) + "\x05" + f.substr(6);
    ASSERT_EQ(CommandBuffer_RS232ReceiveCallback(reinterpret_cast<const uint8_t*>(chunk.data()),
                                                 static_cast<uint32_t>(chunk.size())),
              0);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, 0);
    EXPECT_EQ(sent[0].bytes, "\x06");

    // With this bit clear a 0x05 byte is not answered, so the number of sent chunks stays at 1.
    OnLineFlag &= static_cast<uint16_t>(~0x80);  // a binary transfer is running
    ASSERT_EQ(CommandBuffer_RS232ReceiveCallback(reinterpret_cast<const uint8_t*>("\x05"), 1), 0);
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FrameReader, EnqOnTcpIsRecordedAndAnsweredByTheCycle)
{
    tcp("\x05");
    EXPECT_TRUE(sent.empty());
    // The callback just notes the ENQ in bit 0; the answer waits for CommandBuffer_EnqCheck, which
    // sends it once and forgets it, as the second call shows.
    EXPECT_EQ(enq_byte_detected & 1, 1);
    CommandBuffer_EnqCheck();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].channel, Network_SocketCashSoft);
    EXPECT_EQ(sent[0].bytes, "\x06");
    CommandBuffer_EnqCheck();
    EXPECT_EQ(sent.size(), 1u);
}

TEST_F(FrameReader, CanSetsTheOnlineFlag)
{
    tcp("\x18");
    // This is the same bit that stops a range printout of the journal.
    EXPECT_EQ(OnLineFlag & 1, 1);
}

TEST_F(FrameReader, FullQueueRefusesAChunkWhole)
{
    // Fills the queue to its last byte. One more byte is then refused with -1, and what was queued
    // before stays as it was.
    std::string big(20480, 'q');
    tcp(big);
    EXPECT_EQ(CommandBuffer_TcpReceiveCallback(reinterpret_cast<const uint8_t*>("x"), 1, Network_SocketCashSoft), -1);
    EXPECT_EQ(CommandBuffer_GetCount(), 20480);
}

// The reader takes queued bytes a block at a time: frames come out whole and
// in order however their bytes were written, a frame longer than a block
// included, and bytes behind a frame stay for whoever reads them next.
TEST_F(FrameReader, FramesAreWholeHoweverTheirBytesArrive)
{
    std::string longData;
    // Gives characters from the space up to y, so no control byte appears in the data. The pattern
    // repeats every 90 bytes, which does not divide 512, so a block lost or out of place changes
    // the text.
    for (int i = 0; i < 3000; ++i)
        longData += static_cast<char>(' ' + i * 7 % 90);
    const std::string a = frame("TOVK", 'a', "00", ""), b = frame("TOVK", 'b', "42", "x\x1Cy"),
                      big = frame("TOVK", 'c', "40", longData);
    // Cuts a string into pieces of the given sizes and adds what is left as a last piece.
    auto pieces = [](const std::string& s, std::vector<size_t> sizes) {
        std::vector<std::string> out;
        size_t at = 0;
        for (size_t n : sizes) {
            out.push_back(s.substr(at, n));
            at += n;
        }
        if (at < s.size())
            out.push_back(s.substr(at));
        return out;
    };
    // The long frame has 3011 bytes; its listed pieces make 2237, so the last write brings the
    // remaining 774.
    struct Case {
        const char* name;
        std::vector<std::string> writes;
        std::string ids;
    } cases[] = {
        {"byte by byte", pieces(a, std::vector<size_t>(a.size(), 1)), "a"},
        {"two frames in one write", {a + b}, "ab"},
        {"a frame and the start of the next", {a + b.substr(0, 3), b.substr(3)}, "ab"},
        {"a long frame across blocks", pieces(big, {700, 1, 511, 512, 513}), "c"},
        {"a long frame between two short ones in one write", {a + big + b}, "acb"},
    };
    for (const Case& c : cases) {
        CommandBuffer_Clear();
        ReadFunction_Reset();
        std::string ids;
        for (const std::string& w : c.writes) {
            tcp(w);
            // Reads all frames complete so far after each write, so a frame may end in this write
            // or wait for a later one.
            for (uint8_t r = ReadFunction(); r != ERROR_WAITING; r = ReadFunction()) {
                ASSERT_EQ(r, ERROR_OK) << c.name;
                ids += static_cast<char>(protocol_ID);
                const std::string expect = protocol_ID == 'a' ? "" : protocol_ID == 'b' ? "x\x1Cy" : longData;
                EXPECT_EQ(data(), expect) << c.name;
            }
        }
        // Comparing the collected identifiers catches a frame that is lost, doubled or out of
        // order.
        EXPECT_EQ(ids, c.ids) << c.name;
        EXPECT_EQ(CommandBuffer_GetCount(), 0) << c.name;
    }

    // A command that reads raw bytes after its frame (a picture upload) gets
    // them in order from the same block.
    CommandBuffer_Clear();
    ReadFunction_Reset();
    tcp(a + "RAW" + b);
    ASSERT_EQ(ReadFunction(), ERROR_OK);
    // Bytes the reader has taken in advance with its block must still be counted: 3 raw bytes and
    // the 14 of the next frame.
    ASSERT_EQ(static_cast<size_t>(CommandBuffer_GetCount()), 3 + b.size());
    std::string raw;
    for (int i = 0; i < 3; ++i)
        raw += static_cast<char>(CommandBuffer_GetChar());
    EXPECT_EQ(raw, "RAW");
    // After the raw bytes are taken by hand, the reader goes on at the STX of the next frame.
    ASSERT_EQ(ReadFunction(), ERROR_OK);
    EXPECT_EQ(protocol_ID, 'b');
}
