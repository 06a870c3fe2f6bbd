// The main program's link to the real fiscal core through BIOS and the client
// library: a registered register printing on printsim. The fixture's own
// protocol connection is closed first: the core serves one client at a time.
#include "bios.h"
#include "fcclient/fclib.h"
#include "fcclient/solum_io.h"
#include "fcclient/texts.h"
#include "fiscal_fixture.h"
#include "logstore/logstore.h"
#include "testsupport/raw_channel.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Drives the core through BIOS objects and through the client library's free functions, which
// share one connection and one command mutex. SetUp gives up the fixture's own connection; a test
// then calls pointAt and initConnection before it sends commands. Results are judged by return
// codes, by values read back and by command lines counted in the core's log. As that log is
// written by another process, counts are polled with waitCount before an exact comparison is made.
class BiosLink : public PrintedRegister {
protected:
    void SetUp() override
    {
        PrintedRegister::SetUp();
        if (HasFatalFailure())
            return;
        conn_.close();
        root_.mkdirs("/Varno");
        // At debug level the password search in logDb.db covers the detailed lines too, not just
        // the usual ones.
        setLogLevel_c(LOGSTORE_DEBUG);
        libSetTimeouts(3000, 30000);
    }
    void TearDown() override { setLogLevel_c(LOGSTORE_INFO); }
    void pointAt(BIOS& bios)
    {
        bios.setIP("127.0.0.1");
        bios.setPort(port_);
        bios.setPass(COUNTRY_RUSSIA);
        bios.setErrors(COUNTRY_RUSSIA);
    }
    size_t count(const std::string& text)
    {
        const std::string l = log();
        size_t n = 0;
        // The search resumes one character after each hit, so overlapping matches count: "aa" is
        // found twice in "aaa".
        for (size_t p = l.find(text); p != std::string::npos; p = l.find(text, p + 1))
            ++n;
        return n;
    }
    // The core logs a command after its reply has gone out: wait for the line.
    bool waitCount(const std::string& text, size_t n)
    {
        // Polls the core's log, written from its process.
        for (int i = 0; i < 500; ++i) {
            // At least n is enough here, so a surplus passes unnoticed; a test that forbids extra
            // lines must compare count() itself. The wait gives up after 500 polls of 10 ms, about
            // five seconds.
            if (count(text) >= n)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
};

TEST_F(BiosLink, ConnectsWithOneStartCommandAndOnlyOnce)
{
    const std::string start = fcclient::CommandText(0x10);
    // The fixture's own start command is logged after its reply: counted
    // from before its line, it would pass for a second one of the link's.
    ASSERT_TRUE(waitCount(start, 1));
    const size_t before = count(start);
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    EXPECT_TRUE(bios.waitInitConnection());
    EXPECT_TRUE(waitCount(start, before + 1));
    // The repeated call must succeed on the link that is already up, without sending another start
    // command.
    EXPECT_TRUE(bios.initConnection());
    // A status request after it: once its line is logged, a second start
    // command would have been logged before it.
    const std::string status = fcclient::CommandText(0x00);
    const size_t statusBefore = count(status);
    int fatal = -1, flags = -1, doc = -1;
    ASSERT_EQ(0, getStatusFlags(fatal, flags, doc));
    EXPECT_TRUE(waitCount(status, statusBefore + 1));
    // waitCount would also accept two new lines, so the exact total is what proves that the second
    // initConnection sent nothing.
    EXPECT_EQ(before + 1, count(start));
    EXPECT_TRUE(bios.rus()->isFnConnected());
}

TEST_F(BiosLink, TwoObjectsOnTwoThreadsGetEveryReplyRight)
{
    BIOS first, second;
    pointAt(first);
    ASSERT_TRUE(first.initConnection());
    std::string footer;
    // The reference value is read before the threads start, so no lock is needed yet.
    ASSERT_EQ(0, getStrFromSettingsTable(footer, 31, 5, 0));
    std::atomic<int> wrong{0};
    auto reads = [&](BIOS& bios, bool status) {
        (void)bios;  // every object shares the one command mutex
        for (int i = 0; i < 200; ++i) {
            // The lock is taken anew on each pass, which lets the two threads interleave, and it
            // spans a whole request with its reply. Without it one thread could read the answer
            // meant for the other.
            std::lock_guard<std::mutex> g(BIOS::commandMutex());
            if (status) {
                int fatal = -1, flags = -1, doc = -1;
                if (getStatusFlags(fatal, flags, doc) != 0 || fatal != 0 || doc != 0)
                    ++wrong;
            } else {
                std::string value;
                if (getStrFromSettingsTable(value, 31, 5, 0) != 0 || value != footer)
                    ++wrong;
            }
        }
    };
    std::thread a([&] { reads(first, true); });
    std::thread b([&] { reads(second, false); });
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
}

TEST_F(BiosLink, ExtendedErrorOfARefusedOpening)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    // Held from the refused command to the last query, so that no other command can come in
    // between and replace the error being asked about.
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    solum_io.makeFirstPartPacketToSend(0x30);
    solum_io.addByte(2);
    solum_io.addByte(100);  // no such department
    solum_io.makeEndPartPacket();
    ASSERT_EQ(0x03, solum_io.sendData());
    ExErrorInfo info;
    ASSERT_EQ(0, libGetExErrorInfo(1, info));
    EXPECT_NE(0, info.code);
    ASSERT_FALSE(info.text.empty());
    EXPECT_EQ(info.text, bios.rus()->getExtendedErrorCode());
}

TEST_F(BiosLink, RestartIsNotWaitedForAndTheNextCommandWorks)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(bios.restartKKT());
    // The bound shows that restartKKT returns without waiting for the core to come back; the
    // status request below has to cope with the restart.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(500));
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    int fatal = -1, flags = -1, doc = -1;
    EXPECT_EQ(0, getStatusFlags(fatal, flags, doc));
    EXPECT_EQ(0, fatal);
}

TEST_F(BiosLink, RawChannelReadsTheNextDocumentNumberOverTheSameConnection)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    std::string answer;
    ASSERT_TRUE(testsupport::RawExchange(0x02, 8, &answer));
    unsigned next = 0;
    // Field 1 of the raw answer holds the number; getKKTInfo(8) must then give the same one as
    // text.
    ASSERT_TRUE(parseAnswerN(answer, 1, next));
    char text[16];
    ASSERT_EQ(0, getKKTInfo(8, text, sizeof text));
    EXPECT_EQ(std::to_string(next), text);
    // The core would not have served a second connection: this one still works.
    int fatal, flags, doc;
    EXPECT_EQ(0, getStatusFlags(fatal, flags, doc));
}

TEST_F(BiosLink, ChangedPasswordIsACoreRefusalNotALinkFailure)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    setDebugLevel(1);
    // Capture starts before the password is written, so the trace of the write itself is searched
    // as well.
    testing::internal::CaptureStdout();
    {
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        ASSERT_EQ(0, libWriteSettingsTable(20, 0, "QZQZ"));
        int fatal, flags, doc;
        const int refused = getStatusFlags(fatal, flags, doc);
        // A returned 0x06 is the core's own answer, so the link still works; the error snapshot
        // must carry the same code.
        EXPECT_EQ(0x06, refused);
        EXPECT_FALSE(isCommandComplete(refused, FB_OPERATION_LEVEL_1));
        EXPECT_EQ(0x06, fbErrorSnapshot().errCode);
    }
    // The file has to be in place before setPass, after which commands are accepted again with the
    // new password.
    root_.writeFile("/Varno/fcclient.conf", "password=QZQZ\n");
    bios.setPass(COUNTRY_RUSSIA);
    {
        std::lock_guard<std::mutex> g(BIOS::commandMutex());
        int fatal, flags, doc;
        EXPECT_EQ(0, getStatusFlags(fatal, flags, doc));
        std::string stored;
        EXPECT_EQ(0, getStrFromSettingsTable(stored, 20, 0, 0));
        EXPECT_EQ("QZQZ", stored);
    }
    const std::string trace = testing::internal::GetCapturedStdout();
    setDebugLevel(0);
    flushLogDb_c();
    // Proves that tracing was on; with an empty trace the next check would pass without showing
    // anything.
    EXPECT_NE(trace.find("fcclient >>"), std::string::npos);
    EXPECT_EQ(trace.find("QZQZ"), std::string::npos) << trace;
    EXPECT_EQ(root_.readFile("/Varno/logDb.db").find("QZQZ"), std::string::npos);
}

TEST_F(BiosLink, ControlBytesGoOutAsSpacesAndTheReplyIsTheCommands)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    // The literal is split because B, C and D are hex digits: "\x02B" would be read as the single
    // character 0x2B.
    ASSERT_EQ(0, libWriteSettingsTable(31, 5, "A\x02" "B\x03" "C\x1C" "D"));
    std::string back;
    ASSERT_EQ(0, getStrFromSettingsTable(back, 31, 5, 0));
    EXPECT_EQ(0u, back.find("A B C D")) << back;
}

TEST_F(BiosLink, ReplyLargerThanTheBufferIsRefused)
{
    BIOS bios;
    pointAt(bios);
    ASSERT_TRUE(bios.initConnection());
    std::lock_guard<std::mutex> g(BIOS::commandMutex());
    char wide[64];
    ASSERT_EQ(0, getKKTInfo(70, wide, sizeof wide));
    const size_t len = std::strlen(wide);
    ASSERT_GT(len, 1u);
    // One byte too small on purpose: len characters need len + 1 bytes with the terminator. The
    // 'x' filling shows that the call itself wrote the '\0' checked below.
    std::vector<char> narrow(len, 'x');
    EXPECT_EQ(FCCLIENT_ERR_OVERFLOW, getKKTInfo(70, narrow.data(), narrow.size()));
    EXPECT_EQ('\0', narrow[0]);
    int fatal, flags, doc;
    // The refused reply must not leave the connection out of step, so an ordinary command follows
    // it.
    EXPECT_EQ(0, getStatusFlags(fatal, flags, doc));
}

}  // namespace
