// The BIOS facade without the real core: the error decision and its globals,
// the connection gate against the scripted fake core and against nothing,
// the restart, the debug switch and the beeper's GPIO files.
#include "EncodeConvertor.h"
#include "bios.h"
#include "fb_errors.h"
#include "fcfake/fcfake.h"
#include "logstore/logstore.h"
#include "platform/ticks.h"
#include "testsupport/log_db.h"
#include "testsupport/testroot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace {

// Gives each test its own file root and sets up the state that outlives a BIOS object: the log
// level, the library's timeouts and the beeper's flag. TearDown restores the log level, the
// timeouts and the clock, because later tests in the process share them.
class Bios : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.mkdirs("/Varno");
        setLogLevel_c(LOGSTORE_DEBUG);
        // Flushed before the file is removed: records still waiting from an earlier test would
        // otherwise be written into the new log and found by this test.
        flushLogDb_c();
        ::unlink(root_.at("/Varno/logDb.db").c_str());
        setCode_CP866_c();
        libSetTimeouts(300, 500);
        // The flag is static, so without this a beep in an earlier test would make the GPIO setup
        // be skipped here.
        beeper::isInited = false;
    }
    void TearDown() override
    {
        setLogLevel_c(LOGSTORE_INFO);
        libSetTimeouts(3000, 30000);
        // Done here and not at the end of the test that stops the clock, so that it also happens
        // when an assertion ends that test early.
        Platform_TicksSetManual(false);
    }
    // Every stored log text (UTF-8).
    std::string logText()
    {
        flushLogDb_c();
        return testsupport::LogDbText(root_.at("/Varno/logDb.db"));
    }
    // Prepares a BIOS for a core on this machine. setErrors chooses the table by which the answers
    // are judged, so this has to come before the first command.
    void pointAt(BIOS& bios, uint16_t port)
    {
        bios.setIP("127.0.0.1");
        bios.setPort(port);
        bios.setPass(COUNTRY_RUSSIA);
        bios.setErrors(COUNTRY_RUSSIA);
    }
    TestRoot root_;
};

TEST_F(Bios, ErrorDecisionFollowsTableLevelAgainstOperationLevel)
{
    BIOS bios;
    bios.setErrors(COUNTRY_RUSSIA);
    // Codes of table levels 0, 1, 2, 3 and one that no row holds.
    struct Case {
        int code;
        int tableLevel;  // -1: in no table
    } codes[] = {{1002, 0}, {11, 1}, {8, 2}, {1, 3}, {4321, -1}};
    for (int op = 1; op <= 3; ++op) {
        for (const Case& c : codes) {
            // The error state is global and survives a command, so each round has to start from a
            // cleared one.
            fbErrorClear();
            // A code is critical when its table level reaches the operation's level, and an
            // unknown code always is. Code 8 has level 2: it stops operations of level 1 and 2 and
            // is only a warning at 3. Code 1002 has level 0 and stops none of the three.
            const bool critical = c.tableLevel < 0 || c.tableLevel >= op;
            const bool goesOn = isCommandComplete(c.code, static_cast<FB_OPERATION_CRITICAL_LEVEL>(op));
            EXPECT_EQ(!critical, goesOn) << c.code << " at " << op;
            const FbErrorState s = fbErrorSnapshot();
            const FB_err* row = FB_findError(FB_errs_RF, c.code);
            // An unknown code has no text in the table, so whatever was stored is accepted as its
            // message. For it the check below still proves that the warning text stayed empty.
            const std::string text = row ? row->text : s.errMess;
            EXPECT_EQ(critical, s.wasErr);
            EXPECT_EQ(!critical, s.wasWarning);
            // A code lands on one side only, as error or as warning; the other side keeps 0 and an
            // empty text.
            EXPECT_EQ(critical ? c.code : 0, s.errCode);
            EXPECT_EQ(critical ? 0 : c.code, s.warnCode);
            EXPECT_EQ(critical ? text : "", s.errMess);
            EXPECT_EQ(critical ? "" : text, s.warnMess);
        }
    }
    // The text is the table's CP866 text.
    EXPECT_FALSE(isCommandComplete(1, FB_OPERATION_LEVEL_1));
    EXPECT_EQ(CP866_TEXT("тек.статус ККТ: Функция невыполнима"), fbErrorSnapshot().errMess);
    // Code 0 changes nothing.
    EXPECT_TRUE(isCommandComplete(0, FB_OPERATION_LEVEL_3));
    // The error of the call before is still there: code 0 means success but does not clear an
    // earlier failure.
    EXPECT_EQ(1, fbErrorSnapshot().errCode);
    EXPECT_TRUE(fbErrorSnapshot().wasErr);
}

TEST_F(Bios, BelarusianTableIsChosenByCountry)
{
    BIOS bios;
    bios.setErrors(COUNTRY_BELARUS);
    EXPECT_FALSE(isCommandComplete(1009, FB_OPERATION_LEVEL_1));
    // Code 1009 is looked up in the Belarusian table directly, so the check holds whatever the
    // text says.
    EXPECT_EQ(FB_findError(FB_errs_RB, 1009)->text, fbErrorSnapshot().errMess);
    bios.setErrors(COUNTRY_RUSSIA);
    EXPECT_EQ(FB_findError(FB_errs_RF, 1009)->text, bios.rus()->strFromErrCode(1009));
}

TEST_F(Bios, OfdMemoryFlagRisesOnlyOnCode84)
{
    BIOS bios;
    // 83 and 85 are the neighbours of the decimal code 84; 0x20 is 32.
    for (int code : {0, 1, 83, 85, 0x20})
        bios.rus()->fillErrorCodes(code);
    EXPECT_FALSE(bios.rus()->getMemoryToOfdExhausted());
    bios.rus()->fillErrorCodes(84);
    EXPECT_TRUE(bios.rus()->getMemoryToOfdExhausted());
    // The flag latches: an ordinary error after code 84 does not lower it.
    bios.rus()->fillErrorCodes(1);
    EXPECT_TRUE(bios.rus()->getMemoryToOfdExhausted());
}

TEST_F(Bios, NothingListeningFailsWithTheLinkCodeAndTheWaitEndsAtItsDeadline)
{
    BIOS bios;
    // The test relies on nothing listening on port 1 of this machine, so the connection is
    // refused.
    pointAt(bios, 1);
    EXPECT_FALSE(bios.initConnection());
    const FbErrorState s = fbErrorSnapshot();
    EXPECT_EQ(FCCLIENT_ERR_NO_CONNECTION, s.errCode);
    // An assertion, because the lines after it read through the pointer. Level 3 is the highest,
    // so a lost link is critical for operations of every level.
    ASSERT_NE(nullptr, FB_findError(FB_errs_RF, s.errCode));
    EXPECT_EQ(FB_LEVEL_3, FB_findError(FB_errs_RF, s.errCode)->level);
    EXPECT_EQ(FB_findError(FB_errs_RF, s.errCode)->text, s.errMess);
    EXPECT_FALSE(bios.rus()->isFnConnected());

    // With the clock under the test's control the 300 s limit passes in simulated time.
    Platform_TicksSetManual(true);
    const uint32_t start = Platform_Ticks();
    // The result stays at -1 while the wait runs. The thread sets it before the end time, so the
    // end time may be read only after the join.
    std::atomic<int> result{-1};
    std::atomic<uint32_t> endedAt{0};
    std::thread waiter([&] {
        result = bios.waitInitConnection() ? 1 : 0;
        endedAt = Platform_Ticks();
    });
    // Moves the clock until the wait gives up: it runs on its own thread and
    // tells of its end only through `result`.
    for (int i = 0; i < 20000 && result.load() < 0; ++i) {
        Platform_TicksAdvance(100);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    waiter.join();
    EXPECT_EQ(0, result.load());
    // The unsigned difference stays right even if the tick counter wraps between the two readings.
    EXPECT_GE(endedAt.load() - start, 30000u) << "returned before its 300 s";
}

TEST_F(Bios, StartAcceptedOrOnlyWarnedConnectsOnceAndWakesWaiters)
{
    // The second case is connected as far as callers can tell, although its log line says the
    // connection was not established. The code is then found as a warning.
    struct Case {
        uint8_t error;
        const char* line;
    } cases[] = {
        {0x00, "Соединение с BIOS  установлено"},
        {0x08, "Соединение с BIOS не установлено"},  // paper out: level 2, not critical for the start
    };
    for (const Case& c : cases) {
        fcfake::FakeCore fake;
        ASSERT_TRUE(fake.start());
        fake.push(0x10, {c.error, {}});
        BIOS bios;
        pointAt(bios, fake.port());
        std::atomic<int> woke{-1};
        // The waiter may start before or after the connection is made; it has to return true
        // either way.
        std::thread waiter([&] { woke = bios.waitInitConnection() ? 1 : 0; });
        EXPECT_TRUE(bios.initConnection());
        waiter.join();
        EXPECT_EQ(1, woke.load());
        // Once connected, both calls succeed without sending anything, which the single received
        // frame proves below.
        EXPECT_TRUE(bios.waitInitConnection());
        EXPECT_TRUE(bios.initConnection());
        const auto rec = fake.received();
        ASSERT_EQ(1u, rec.size()) << "a second start was sent";
        EXPECT_EQ(0x10, rec[0].code);
        ASSERT_EQ(2u, rec[0].fields.size());
        EXPECT_EQ(6u, rec[0].fields[0].size());
        EXPECT_EQ(6u, rec[0].fields[1].size());
        EXPECT_TRUE(bios.rus()->isFnConnected());
        // The link state is shared: the Russian side made the connection and the Belarusian side
        // sees it too.
        EXPECT_TRUE(bios.bel()->linkUp.load());
        EXPECT_EQ(c.error, fbErrorSnapshot().warnCode);
        EXPECT_NE(logText().find(c.line), std::string::npos) << c.line;
    }
}

TEST_F(Bios, CriticalStartRefusal)
{
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    // Level 3 reaches the level of any operation, so the start is refused and the code is stored
    // as an error, not as a warning.
    fake.push(0x10, {0x01, {}});  // level 3
    BIOS bios;
    pointAt(bios, fake.port());
    EXPECT_FALSE(bios.initConnection());
    EXPECT_EQ(0x01, fbErrorSnapshot().errCode);
    EXPECT_NE(logText().find("Сообщение об ошибке"), std::string::npos);
}

// With the recovery on, the command after a loss goes after a new start of
// work; the command that met the loss is not sent again. Off, nothing is added.
TEST_F(Bios, LinkRecoverySendsTheStartAgainBeforeTheNextCommand)
{
    struct Case {
        const char* name;
        bool recovery;
        fcfake::Answer fault;  // the first answer to the query
        std::vector<uint8_t> codes;  // every frame the core got, in order
        unsigned restarts;
        const char* line;
    } cases[] = {
        {"answer 01", true, {0x01, {}}, {0x10, 0x78, 0x10, 0x78}, 1, "the core answered 01"},
        {"dropped", true, {0, {}, fcfake::Fault::Drop}, {0x10, 0x78, 0x10, 0x78}, 1, "the connection was lost"},
        {"no reply", true, {0, {}, fcfake::Fault::NoReply}, {0x10, 0x78, 0x10, 0x78}, 1, "the connection was lost"},
        {"off", false, {0x01, {}}, {0x10, 0x78, 0x78}, 0, nullptr},
    };
    for (const Case& c : cases) {
        fcfake::FakeCore fake;
        ASSERT_TRUE(fake.start());
        fake.setDefault(0x10, {});
        // A pushed answer is used once and before the default. The first query therefore meets the
        // fault, and the later ones get the normal answer, from which 7 is read.
        fake.push(0x78, c.fault);
        fake.setDefault(0x78, {0, {"3", "7"}});
        // The counter is static and runs on over all BIOS objects, so only the difference belongs
        // to this case.
        const unsigned before = BIOS::linkRestarts();
        {
            BIOS bios;
            pointAt(bios, fake.port());
            bios.setLinkRecovery(c.recovery);
            ASSERT_TRUE(bios.initConnection()) << c.name;
            // The first query reports its failure to the caller even with recovery on. The new
            // start is sent only when the second query comes.
            EXPECT_FALSE(bios.rus()->last_fd_num_ask()) << c.name;
            EXPECT_TRUE(bios.rus()->last_fd_num_ask()) << c.name;
            EXPECT_EQ(7u, bios.rus()->getLastFdNum()) << c.name;
            // A link that stays up costs no further start.
            EXPECT_TRUE(bios.rus()->last_fd_num_ask()) << c.name;
        }
        std::vector<uint8_t> got;
        for (const fcfake::Received& r : fake.received())
            got.push_back(r.code);
        std::vector<uint8_t> want = c.codes;
        // The third query adds one more frame to every case. With recovery that makes 10 78 10 78
        // 78, without it 10 78 78 78, where the second query goes out with no start before it.
        want.push_back(0x78);
        EXPECT_EQ(want, got) << c.name;
        EXPECT_EQ(c.restarts, BIOS::linkRestarts() - before) << c.name;
        if (c.line) {
            EXPECT_NE(logText().find(c.line), std::string::npos) << c.name;
        }
    }
}

// A core that is not there yet: every command fails with the link code and
// nothing reaches it; once it listens, the start goes first, once.
TEST_F(Bios, LinkRecoveryWaitsForTheCoreToComeBack)
{
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    // The port is kept because the second fake core has to listen exactly where the first one did.
    const uint16_t port = fake.port();
    fake.setDefault(0x10, {});
    fake.push(0x78, {0, {}, fcfake::Fault::Drop});
    BIOS bios;
    pointAt(bios, port);
    bios.setLinkRecovery(true);
    ASSERT_TRUE(bios.initConnection());
    // The dropped answer marks the link as lost, so the next query must begin with a new start.
    EXPECT_FALSE(bios.rus()->last_fd_num_ask());
    fake.stop();
    // Now nobody listens: the new start cannot connect, and the query fails with the link code
    // instead of its own.
    EXPECT_FALSE(bios.rus()->last_fd_num_ask());
    EXPECT_EQ(FCCLIENT_ERR_NO_CONNECTION, fbErrorSnapshot().errCode);

    fcfake::FakeCore back;
    ASSERT_TRUE(back.start(port));
    back.setDefault(0x10, {});
    back.setDefault(0x78, {0, {"3", "9"}});
    EXPECT_TRUE(bios.rus()->last_fd_num_ask());
    EXPECT_EQ(9u, bios.rus()->getLastFdNum());
    const auto rec = back.received();
    // Two frames only, the start and the query just made: the two queries that failed earlier are
    // not sent later.
    ASSERT_EQ(2u, rec.size());
    EXPECT_EQ(0x10, rec[0].code);
    EXPECT_EQ(2u, rec[0].fields.size());
    EXPECT_EQ(0x78, rec[1].code);
    bios.setLinkRecovery(false);
}

TEST_F(Bios, DebugSwitchTracesWithoutThePassword)
{
    // The file is empty; its presence alone turns the trace on. Both files are written before the
    // BIOS is built, so that it finds them.
    root_.writeFile("/Varno/debugBios", "");
    root_.writeFile("/Varno/fcclient.conf", "password=QZQZ\n");
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    // The fake gets the same password as the client's file, so the start succeeds with a real
    // password in use that the trace could have shown.
    fake.setPassword("QZQZ");
    fake.setDefault(0x10, {});
    BIOS bios;
    pointAt(bios, fake.port());
    // The capture covers only the connection, and the debug level goes back to 0 before the
    // checks, since it holds for the whole process.
    testing::internal::CaptureStdout();
    const bool ok = bios.initConnection();
    const std::string out = testing::internal::GetCapturedStdout();
    setDebugLevel(0);
    EXPECT_TRUE(ok);
    EXPECT_NE(out.find("fcclient >>"), std::string::npos) << out;
    EXPECT_EQ(out.find("QZQZ"), std::string::npos) << out;
    EXPECT_EQ(logText().find("QZQZ"), std::string::npos);
}

TEST_F(Bios, RestartDoesNotWait)
{
    fcfake::FakeCore fake;
    ASSERT_TRUE(fake.start());
    // The core stays silent on the restart command, so a client that waited for its answer would
    // use up its timeout.
    fake.setDefault(0x9C, {0, {}, fcfake::Fault::NoReply});
    BIOS bios;
    pointAt(bios, fake.port());
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(bios.restartKKT());
    // Success means that the command went out; no answer is needed for it.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
}

TEST_F(Bios, BeepWritesTheGpioFilesAndExportsOnce)
{
    // In the test root these are plain files, so writing to export creates no pin directory and
    // the test has to provide it.
    root_.mkdirs("/sys/class/gpio/gpio205");
    for (const char* f : {"/sys/class/gpio/export", "/sys/class/gpio/gpio205/direction",
                          "/sys/class/gpio/gpio205/value"})
        root_.writeFile(f, "");
    BIOS bios;
    bios.beep(10);
    EXPECT_TRUE(beeper::isInited.load());
    // Four bytes are expected because the terminating zero is written along with the three digits;
    // a plain string literal would compare only three.
    EXPECT_EQ(std::string("205\0", 4), root_.readFile("/sys/class/gpio/export"));
    EXPECT_EQ("out", root_.readFile("/sys/class/gpio/gpio205/direction"));
    EXPECT_EQ("10", root_.readFile("/sys/class/gpio/gpio205/value"));
    // Both files are emptied so that the second beep shows what it writes: the export file stays
    // empty, as the setup is done once, while the value is written again.
    root_.writeFile("/sys/class/gpio/export", "");
    root_.writeFile("/sys/class/gpio/gpio205/value", "");
    bios.beep(10);
    EXPECT_EQ("", root_.readFile("/sys/class/gpio/export"));
    EXPECT_EQ("10", root_.readFile("/sys/class/gpio/gpio205/value"));
    EXPECT_NE(logText().find("Биииип на 10 микросекунд."), std::string::npos);
}

TEST_F(Bios, BeepLogsEachMissingFile)
{
    struct Case {
        std::vector<const char*> present;
        const char* failure;
    } cases[] = {
        {{}, "beeperInit():: Error opening Beeper 1!"},
        {{"/sys/class/gpio/export"}, "beeperInit():: Error opening Beeper 2!"},
        {{"/sys/class/gpio/export", "/sys/class/gpio/gpio205/direction"}, "beeperInit():: Error opening Beeper 3!"},
    };
    for (const Case& c : cases) {
        // Every case gets a new root, so files from the case before cannot let the setup pass.
        TestRoot root;
        root.mkdirs("/Varno");
        root.mkdirs("/sys/class/gpio/gpio205");
        // Each case provides one file more than the last, so the setup gets one step further and
        // the number in its message names the first file that is missing.
        for (const char* f : c.present)
            root.writeFile(f, "");
        // Needed in every round: if the flag were set, the setup and its messages would be
        // skipped.
        beeper::isInited = false;
        BIOS bios;
        bios.beep(1);
        flushLogDb_c();
        // The message is plain ASCII, so it can be searched for in the raw bytes of the database
        // file.
        const std::string text = ReadWholeFile(root.at("/Varno/logDb.db"));
        EXPECT_NE(text.find(c.failure), std::string::npos) << c.failure;
    }
}

}  // namespace
