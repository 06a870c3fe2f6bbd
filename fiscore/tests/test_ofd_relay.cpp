// The OFD relay against the storage module: the session header, the gate,
// the reading of a message, the answer's way back through its own queue
// (never a client's frame), and commands 0x77, 0x85 and 0xA5.
#include "test_ofd_fixture.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

using namespace ofdtest;

namespace {

struct HeaderCase {
    uint8_t ffd;
    uint8_t low, high;
};

class OfdHeader : public OfdCore, public ::testing::WithParamInterface<HeaderCase> {};

TEST_P(OfdHeader, CarriesSignatureVersionsModuleLengthAndFlags)
{
    ASSERT_EQ(0u, FN_GetStatus(nullptr, nullptr, nullptr));
    Reg[REGIST_FFD_VERSION] = GetParam().ffd;
    std::memset(OFDH, 0, sizeof OFDH);
    FillOFDHeader(OFD_HEADER_FLAGS, 1000);
    const Bytes head(OFDH, OFDH + OFD_HEADER_SIZE);
    EXPECT_EQ((Bytes{0x2A, 0x08, 0x41, 0x0A, 0x81, 0xA2, GetParam().low, GetParam().high}), Bytes(head.begin(), head.begin() + 8));
    EXPECT_EQ(std::string(kFn), std::string(head.begin() + 8, head.begin() + 24));
    EXPECT_EQ((Bytes{0xE8, 0x03, 0x14, 0x00, 0x00, 0x00}), Bytes(head.begin() + 24, head.end()));
}

INSTANTIATE_TEST_SUITE_P(Formats, OfdHeader,
                         ::testing::Values(HeaderCase{1, 0x01, 0x00}, HeaderCase{2, 0x01, 0x05}, HeaderCase{3, 0x01, 0x10}));

class OfdRelay : public OfdCore {};

// The link thread only asks: the module is read, and the gate decided, when
// the main cycle serves the request; a refusal makes the link ask again.
TEST_F(OfdRelay, LinkGetsItsMessageOnlyFromTheMainCycle)
{
    RegisterAndOpenShift();
    EXPECT_FALSE(OFDRelay_ServeLink());
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    for (int i = 0; i < 3; ++i) {
        length = sizeof buffer;
        EXPECT_EQ(OFD_ASK_PENDING, OFDRelay_AskMessage(buffer, &length));
        EXPECT_EQ(0u, length);
    }
    EXPECT_TRUE(OFDRelay_LinkAsking());
    EXPECT_EQ(0u, ConfirmationTimer.load());  // nothing read yet

    // A command running on the main thread: the gate refuses, the link asks again.
    is_cmd_active = 1;
    CurrCmdToExec = 0x10;
    EXPECT_TRUE(OFDRelay_ServeLink());
    EXPECT_FALSE(OFDRelay_LinkAsking());
    length = sizeof buffer;
    EXPECT_EQ(0x20u, OFDRelay_AskMessage(buffer, &length));
    EXPECT_EQ(0u, ConfirmationTimer.load());
    is_cmd_active = 0;

    length = sizeof buffer;
    EXPECT_EQ(OFD_ASK_PENDING, OFDRelay_AskMessage(buffer, &length));
    EXPECT_TRUE(OFDRelay_ServeLink());
    EXPECT_NE(0u, ConfirmationTimer.load());
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDRelay_AskMessage(buffer, &length));
    const Bytes message = MessageOf(1);
    ASSERT_EQ(OFD_HEADER_SIZE + message.size(), length);
    EXPECT_EQ(message, Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
    EXPECT_FALSE(OFDRelay_ServeLink());

    // A request dropped before it is served gets no answer.
    ConfirmationTimer = 0;
    length = sizeof buffer;
    EXPECT_EQ(OFD_ASK_PENDING, OFDRelay_AskMessage(buffer, &length));
    OFDRelay_CancelAsk();
    EXPECT_FALSE(OFDRelay_ServeLink());
    EXPECT_EQ(0u, ConfirmationTimer.load());
}

TEST_F(OfdRelay, MessageComesWithItsHeaderAndStartsTheWaitForItsReceipt)
{
    RegisterAndOpenShift();
    const uint32_t now = Platform_Ticks();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const Bytes message = MessageOf(1);
    ASSERT_EQ(OFD_HEADER_SIZE + message.size(), length);
    EXPECT_EQ(Bytes(OFDH, OFDH + OFD_HEADER_SIZE), Bytes(buffer, buffer + OFD_HEADER_SIZE));
    EXPECT_EQ(message.size(), static_cast<size_t>(buffer[24] | (buffer[25] << 8)));
    EXPECT_EQ(message, Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
    EXPECT_EQ(now + OFD_CONFIRMATION_TICKS, ConfirmationTimer.load());
    const fnsim::State s = sim_->Snapshot();
    EXPECT_FALSE(s.reading);
    EXPECT_TRUE(s.headRead);

    // No further message is read while the receipt is awaited...
    length = sizeof buffer;
    EXPECT_EQ(0x20u, OFDProcess(buffer, &length));
    // ...and after 300 s the same message is read again.
    Platform_TicksAdvance(OFD_CONFIRMATION_TICKS);
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    EXPECT_EQ(message, Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
}

struct GateCase {
    const char* name;
    void (*set)();
    uint32_t result;
};

class OfdGate : public OfdCore, public ::testing::WithParamInterface<GateCase> {};

TEST_P(OfdGate, DecidesWhetherTheModuleIsReadNow)
{
    RegisterAndOpenShift();
    GetParam().set();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(GetParam().result, OFDProcess(buffer, &length));
    EXPECT_EQ(GetParam().result == 0, sim_->Snapshot().headRead);
    is_cmd_active = 0;
    IncomingCmdStep = 0;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfdGate,
    ::testing::Values(
        GateCase{"NotFiscal", [] { Status |= 0x02; }, 0x20},
        GateCase{"FatalError", [] { FatalStatus = 0x04; }, 0x20},
        GateCase{"Autonomous", [] { Reg[REGIST_WORK_MODE] = 0x02; }, 0x20},
        GateCase{"CommandRunning",
                 [] {
                     is_cmd_active = 1;
                     CurrCmdToExec = 0x30;
                 },
                 0x20},
        GateCase{"FrameHalfReceived", [] { IncomingCmdStep = 2; }, 0x20},
        GateCase{"PrinterStatusRunning",
                 [] {
                     is_cmd_active = 1;
                     CurrCmdToExec = 0x04;
                 },
                 0},
        GateCase{"Type58DoesNotWaitForCommands",
                 [] {
                     nTypeKKM = 58;
                     is_cmd_active = 1;
                     CurrCmdToExec = 0x30;
                 },
                 0},
        GateCase{"Open", [] {}, 0}),
    [](const ::testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

TEST_F(OfdRelay, NothingToSendIs48)
{
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(0x48u, OFDProcess(buffer, &length));
    EXPECT_EQ(0u, ConfirmationTimer.load());
}

// The link, told that there is nothing to send now, waits for a change; but
// what ends by itself ends its wait too: a running ConfirmationTimer (the
// gate opens at its tick) and a storage error (the module is asked again
// after the link's retry pause). On real ticks; each wait ends at its tick.
TEST_F(OfdRelay, LinksWaitAfterARefusalEndsAtTheTickThatEndsTheRefusal)
{
    struct Case {
        const char* name;
        bool moduleStopped;  // else a receipt is awaited for 0.2 s
    };
    for (const Case c : {Case{"receipt awaited", false}, Case{"storage error", true}}) {
        SCOPED_TRACE(c.name);
        Platform_TicksSetManual(true);
        uint32_t end = 0;
        if (c.moduleStopped) {
            sim_->Stop();
            FN_SetExchangeDeadline(100);
            end = Platform_Ticks() + OFD_RETRY_TICKS;
        } else {
            RegisterAndOpenShift();
            end = Platform_Ticks() + 20;
            ConfirmationTimer = end;
        }
        uint8_t buffer[OFD_BUFFER_SIZE];
        uint16_t length = sizeof buffer;
        ASSERT_EQ(OFD_ASK_PENDING, OFDRelay_AskMessage(buffer, &length));
        ASSERT_TRUE(OFDRelay_ServeLink());
        length = sizeof buffer;
        const uint32_t result = OFDRelay_AskMessage(buffer, &length);
        FN_SetExchangeDeadline(0);
        if (c.moduleStopped)
            EXPECT_TRUE(result != 0 && result != 0x20u && result != 0x48u) << result;
        else
            EXPECT_EQ(0x20u, result);

        Platform_TicksSetManual(false);
        // The real ticks need not be where the manual ones stood (the set-up
        // may have moved those on by minutes): the receipt's deadline is
        // counted on them again.
        if (!c.moduleStopped) {
            end = Platform_Ticks() + 20;
            ConfirmationTimer = end;
        } else {
            end = Platform_Ticks() + OFD_RETRY_TICKS;
        }
        // Bounded: a wait that never ended must fail the test, not hang it
        // (a future of std::async would wait for it when destroyed).
        auto ended = std::make_shared<std::promise<void>>();
        std::future<void> waited = ended->get_future();
        std::thread([ended] {
            OFDRelay_AwaitChange();
            ended->set_value();
        }).detach();
        ASSERT_EQ(std::future_status::ready, waited.wait_for(std::chrono::seconds(10)));
        EXPECT_GE(static_cast<int32_t>(Platform_Ticks() - end), 0);
        ConfirmationTimer = 0;
    }
}

TEST_F(OfdRelay, HostCommandArrivingCutsTheReadingShort)
{
    RegisterAndOpenShift();
    const std::string frameStart = "\x02TOVK";
    ASSERT_EQ(0, CommandBuffer_TcpReceiveCallback(reinterpret_cast<const uint8_t*>(frameStart.data()),
                                                  static_cast<uint32_t>(frameStart.size()), Network_SocketCashSoft));
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    EXPECT_EQ(0x20u, OFDProcess(buffer, &length));
    EXPECT_EQ(0u, ConfirmationTimer.load());
    EXPECT_FALSE(sim_->Snapshot().reading);
    // Once the command is served the message is read again from its start.
    CommandBuffer_Clear();
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    EXPECT_EQ(MessageOf(1), Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
}

TEST_F(OfdRelay, MessageLargerThanTheBufferIsCancelledEveryTime)
{
    RegisterAndOpenShift();
    uint8_t buffer[64];
    for (int i = 0; i < 2; ++i) {
        uint16_t length = sizeof buffer;
        EXPECT_EQ(0x20u, OFDProcess(buffer, &length));
        EXPECT_EQ(0u, length);
        EXPECT_FALSE(sim_->Snapshot().reading);  // the module's reading is not left open
        EXPECT_NE(0u, ConfirmationTimer.load());
        Platform_TicksAdvance(OFD_CONFIRMATION_TICKS);
    }
    EXPECT_EQ(2u, Queued());
}

TEST_F(OfdRelay, AnswerGoesToTheModuleBetweenCommandsAndEndsTheWait)
{
    RegisterAndOpenShift();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const Bytes answer = Answer(Receipt(1));
    ASSERT_EQ(0, mutexTcpCallback(answer.data(), static_cast<uint32_t>(answer.size()), Network_SocketOfd));
    // Not a byte of it enters the client's stream.
    EXPECT_EQ(0, CommandBuffer_GetCount());
    EXPECT_EQ(1u, CommandBuffer_OfdAnswerCount());
    // Not while a command runs.
    is_cmd_active = 1;
    EXPECT_FALSE(OFDRelay_ServeAnswer());
    is_cmd_active = 0;
    EXPECT_TRUE(OFDRelay_ServeAnswer());
    EXPECT_FALSE(OFDRelay_ServeAnswer());
    EXPECT_EQ(1u, Queued());
    EXPECT_TRUE(sim_->Snapshot().archive[0].confirmed);
    EXPECT_EQ(0u, ConfirmationTimer.load());
    EXPECT_TRUE(replies_.empty());  // no reply to anyone
    // The next message may be read at once.
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    EXPECT_EQ(MessageOf(2), Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
}

TEST_F(OfdRelay, ChannelThreeTakesWholeAnswersOnly)
{
    const Bytes short29(29, 0x2A), long10000(10000, 0);
    EXPECT_EQ(-1, CommandBuffer_TcpReceiveCallback(short29.data(), 29, Network_SocketOfd));
    EXPECT_EQ(-1, CommandBuffer_TcpReceiveCallback(long10000.data(), 10000, Network_SocketOfd));
    // A full queue refuses an answer whole; the link then sends the message again.
    const Bytes big(9999, 0);
    ASSERT_EQ(0, CommandBuffer_TcpReceiveCallback(big.data(), 9999, Network_SocketOfd));
    ASSERT_EQ(0, CommandBuffer_TcpReceiveCallback(big.data(), 9999, Network_SocketOfd));
    EXPECT_EQ(-1, CommandBuffer_TcpReceiveCallback(big.data(), 9999, Network_SocketOfd));
    EXPECT_EQ(2u, CommandBuffer_OfdAnswerCount());
    EXPECT_EQ(0, CommandBuffer_GetCount());
}

struct BadAnswer {
    const char* name;
    size_t size;
    size_t announced;
};

class OfdBadAnswer : public OfdCore, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(OfdBadAnswer, IsRefusedAndTheWaitGoesOn)
{
    RegisterAndOpenShift();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const uint32_t deadline = ConfirmationTimer.load();
    Bytes answer = Answer(Bytes(GetParam().size > 30 ? GetParam().size - 30 : 0, 0x11), GetParam().announced);
    answer.resize(GetParam().size);
    EXPECT_EQ(3, FnPutOFDDocTCP(answer.data(), answer.size()));
    EXPECT_EQ(deadline, ConfirmationTimer.load());
    EXPECT_EQ(2u, Queued());
}

INSTANTIATE_TEST_SUITE_P(Cases, OfdBadAnswer,
                         ::testing::Values(BadAnswer{"ShorterThanItsHeader", 29, 0},
                                           BadAnswer{"ReceiptOverMaximum", 30 + 513, 513},
                                           BadAnswer{"ReceiptLongerThanReceived", 80, 100},
                                           BadAnswer{"LargerThanTheWorkArea", 4762, 100}),
                         [](const ::testing::TestParamInfo<BadAnswer>& info) { return std::string(info.param.name); });

TEST_F(OfdRelay, EmptyReceiptIsHandedToTheModule)
{
    RegisterAndOpenShift();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const Bytes answer = Answer({});
    const uint32_t now = Platform_Ticks();
    EXPECT_EQ(0, FnPutOFDDocTCP(answer.data(), answer.size()));
    EXPECT_EQ(2u, Queued());  // the module refused it: the message goes again, after the pause
    EXPECT_EQ(now + OFD_REFUSED_PAUSE_TICKS, ConfirmationTimer.load());
}

// A refused receipt holds the message back for a pause that doubles up to the
// confirmation wait; an accepted receipt starts the pauses over.
TEST_F(OfdRelay, RefusedReceiptsPauseTheMessageLongerEachTime)
{
    RegisterAndOpenShift();
    const Bytes refused = Answer({});
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = 0;
    for (uint32_t pause : {500u, 1000u, 2000u, 4000u, 8000u, 16000u, 30000u, 30000u}) {
        SCOPED_TRACE(pause);
        length = sizeof buffer;
        ASSERT_EQ(0u, OFDProcess(buffer, &length));
        ASSERT_EQ(0, FnPutOFDDocTCP(refused.data(), refused.size()));
        Platform_TicksAdvance(pause - 1);
        length = sizeof buffer;
        EXPECT_EQ(0x20u, OFDProcess(buffer, &length));
        Platform_TicksAdvance(1);
    }
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const Bytes accepted = Answer(Receipt(1));
    ASSERT_EQ(0, FnPutOFDDocTCP(accepted.data(), accepted.size()));
    EXPECT_EQ(0u, ConfirmationTimer.load());
    EXPECT_EQ(1u, Queued());
    // The next message: its first refusal pauses it for the first pause again.
    length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    EXPECT_EQ(MessageOf(2), Bytes(buffer + OFD_HEADER_SIZE, buffer + length));
    const uint32_t now = Platform_Ticks();
    ASSERT_EQ(0, FnPutOFDDocTCP(refused.data(), refused.size()));
    EXPECT_EQ(now + OFD_REFUSED_PAUSE_TICKS, ConfirmationTimer.load());
}

TEST_F(OfdRelay, Command85FromAClientIsRefused)
{
    RegisterAndOpenShift();
    const Bytes answer = Answer(Receipt(1));
    Run(0x85, "0" + std::to_string(answer.size()) + std::string(answer.begin(), answer.end()));
    ASSERT_EQ(1u, replies_.size());
    EXPECT_EQ("8502", ReplyHead(0));
    EXPECT_EQ(2u, Queued());
    EXPECT_EQ(0u, CommandBuffer_OfdAnswerCount());
}

std::string Hex(const Bytes& b)
{
    std::string s;
    char d[3];
    for (uint8_t x : b) {
        std::snprintf(d, sizeof d, "%02X", x);
        s += d;
    }
    return s;
}

TEST_F(OfdRelay, Command77HandsAClientsReceiptToTheModule)
{
    RegisterAndOpenShift();
    uint8_t buffer[OFD_BUFFER_SIZE];
    uint16_t length = sizeof buffer;
    ASSERT_EQ(0u, OFDProcess(buffer, &length));
    const Bytes receipt = Receipt(1);
    Run(0x77, std::to_string(receipt.size()) + "\x1C" + Hex(receipt) + "\x1C");
    ASSERT_EQ(1u, replies_.size());
    EXPECT_EQ("7700", ReplyHead(0));
    EXPECT_EQ("0\x1C", ReplyData(0));  // the module's code, and no data with it
    EXPECT_EQ(1u, Queued());
}

struct Bad77 {
    const char* name;
    std::string request;
    std::string head;
};

class OfdCommand77 : public OfdCore, public ::testing::WithParamInterface<Bad77> {};

TEST_P(OfdCommand77, RefusesBadRequests)
{
    RegisterAndOpenShift();
    Run(0x77, GetParam().request);
    ASSERT_EQ(1u, replies_.size());
    EXPECT_EQ(GetParam().head, ReplyHead(0));
    EXPECT_EQ(2u, Queued());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OfdCommand77,
    ::testing::Values(Bad77{"OverMaximum", "513\x1C" + std::string(1026, 'A'), "7703"},
                      Bad77{"BadDigit", "2\x1C" "0G12", "7703"},
                      Bad77{"TooFewDigits", "4\x1C" "0102", "7703"},
                      Bad77{"NoLength", "", "7740"},
                      Bad77{"ModuleRefuses", "3\x1C" "010203", "7760"}),
    [](const ::testing::TestParamInfo<Bad77>& info) { return std::string(info.param.name); });

TEST_F(OfdRelay, CommandA5ReportsTheLink)
{
    Network_SetOfd("", 0);
    Run(0xA5);
    EXPECT_EQ("A500", ReplyHead(0));
    EXPECT_EQ("2\x1C", ReplyData(0));
    Network_SetOfd("127.0.0.1", 7779);
    Run(0xA5);
    EXPECT_EQ("0\x1C", ReplyData(1));
    ofdSettings.connected();
    Run(0xA5);
    EXPECT_EQ("1\x1C", ReplyData(2));
    Network_SetOfd("", 0);
    ofdSettings.done();
}

TEST_F(OfdRelay, SettingsCommandsApplyTheServerAgain)
{
    Network_SetOfd("", 0);
    ofdSettings.done();
    Run(0x12, std::string("77\x1C") + "0\x1C" + "ofd.example.ru");
    EXPECT_EQ("1200", ReplyHead(0));
    Run(0x12, std::string("78\x1C") + "0\x1C" + "7779");
    EXPECT_EQ("ofd.example.ru", ofdSettings.url());
    EXPECT_EQ(7779, ofdSettings.port());
    EXPECT_TRUE(ofdSettings.needReset());
    // Reading applies it too; an unchanged value asks for no reconnection.
    ofdSettings.done();
    Run(0x11, std::string("77\x1C") + "0");
    EXPECT_FALSE(ofdSettings.needReset());
    Network_SetOfd("", 0);
    ofdSettings.done();
}

TEST(OfdSettings, OnlyAChangeAsksForAReconnection)
{
    ConnectionSettings s;
    s.url("a.example");
    s.port(21101);
    EXPECT_TRUE(s.needReset());
    s.connected();
    EXPECT_TRUE(s.checkConnected());
    s.done();
    EXPECT_FALSE(s.needReset());
    EXPECT_FALSE(s.checkConnected());
    s.url("a.example");
    s.port(21101);
    EXPECT_FALSE(s.needReset());
    s.url("b.example");
    EXPECT_TRUE(s.needReset());
}

TEST(OfdAddresses, AreNumericAndLeaveOutLoopback)
{
    Platform_TicksSetManual(true);
    char text[256];
    int found = Network_GetIpAddress(text, sizeof text);
    Platform_TicksSetManual(false);
    EXPECT_EQ(std::string::npos, std::string(text).find("127.0.0.1"));
    if (found) {
        EXPECT_NE('\0', text[0]);
        for (char c : std::string(text))
            EXPECT_TRUE((c >= '0' && c <= '9') || c == '.' || c == ';' || c == ' ') << text;
    } else {
        EXPECT_EQ('\0', text[0]);
    }
    char tiny[4];
    Network_GetIpAddress(tiny, sizeof tiny);
    EXPECT_LT(std::strlen(tiny), sizeof tiny);
}

}  // namespace
