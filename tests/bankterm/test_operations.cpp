// Operations of the built library against briselsim on a pseudo-terminal
// and bankhostsim on 127.0.0.1, checked on the simulators' records and the
// library's "log.txt".
#include "bankterm_fixture.h"

#include "platform/ticks.h"

#include <regex>
#include <thread>

namespace {

// The amount 10000 and the currency code 643 come back in the bank host's record, which a test
// compares with the prefix AUTH;Purchase;10000;643; so these values must change together.
const std::string PURCHASE = "{\"jsonrpc\":\"2.0\",\"method\":\"Transaction\",\"params\":{\"Operation\":\"Purchase\","
                             "\"Amount\":\"10000\",\"Currency\":{\"Code\":643,\"Name\":\"RUB\",\"Exp\":2}},\"id\":\"1\"}";
const std::string TIMEOUT_TEXT =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32002,\"message\":\"Process transaction timeout\"},\"id\":\"1\"}";
const std::string FAILED_TEXT = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Operation failed\"},\"id\":\"1\"}";

// Takes the first "method" key found by a text search, not by parsing the JSON. A message without
// one, such as a reply, gives an empty string.
std::string Method(const std::string& message)
{
    static const std::regex method("\"method\"\\s*:\\s*\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(message, m, method) ? m[1].str() : std::string();
}

// Reads a BER length at `at` and leaves `at` on the byte after it. A first byte below 0x80 is the
// length itself; otherwise its low seven bits say how many big-endian bytes follow, so 81 FA gives
// 250 and 82 01 00 gives 256. Input that is too short makes at() throw.
size_t Ber(const std::string& b, size_t& at)
{
    const unsigned char first = static_cast<unsigned char>(b.at(at++));
    if (first < 0x80)
        return first;
    size_t n = 0;
    for (unsigned i = 0; i < (first & 0x7Fu); ++i)
        n = (n << 8) | static_cast<unsigned char>(b.at(at++));
    return n;
}

// The data bytes of one frame (3F 6E, length, number, count, data).
size_t FrameDataSize(const std::string& frame)
{
    size_t at = 2;
    // The value is not needed here; the call moves `at` past a length field whose own width
    // varies.
    Ber(frame, at);
    // These 19 bytes have a fixed width, so they are skipped unread, and `at` then stands on the
    // length of the data.
    at += 8 + 8 + 3;
    return Ber(frame, at);
}

// Every three bytes become four characters: "RC=" is 52 43 3D, which splits into 20, 36, 12, 61
// and gives UkM9. The casts to unsigned char keep bytes from 0x80 up from being sign-extended into
// the neighbouring bits.
std::string Base64Of(const std::string& bytes)
{
    static const char* abc = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Adding 2 to i, instead of taking 2 from the size, keeps the unsigned arithmetic from
    // wrapping on inputs shorter than three bytes.
    for (; i + 2 < bytes.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                           static_cast<unsigned char>(bytes[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += abc[(v >> k) & 63];
    }
    if (bytes.size() - i == 1) {
        const unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
        out += std::string{abc[(v >> 18) & 63], abc[(v >> 12) & 63], '=', '='};
    } else if (bytes.size() - i == 2) {
        // The 35-byte host answer encoded in the purchase test ends here: eleven full groups leave
        // 38 0A, which become OAo=.
        const unsigned v = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += std::string{abc[(v >> 18) & 63], abc[(v >> 12) & 63], abc[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace

// Follows one purchase from end to end and checks it from four sides: the terminal's messages, the
// register's frames, the callbacks' recordings and the bank host's requests.
TEST_F(BankTermFlow, PurchaseRunsTheTerminalsDialogueThroughTheBankHost)
{
    // The bank starts first because its port goes into the terminal's options.
    const int port = startBank();
    briselsim::Options options;
    options.bankHost = "127.0.0.1:" + std::to_string(port);
    options.slipBytes = 2048;
    startTerminal(options);
    ConfigureLibrary(RecordingCallbacks());

    const std::string result = run(PURCHASE);

    const auto fromTerminal = messages(false);
    // An assertion that ends the test, since back() on an empty vector is undefined.
    ASSERT_FALSE(fromTerminal.empty());
    EXPECT_EQ(result, fromTerminal.back());  // the Result, byte for byte
    std::vector<std::string> methods;
    for (const auto& m : fromTerminal)
        methods.push_back(Method(m));
    for (const char* m : {"Status", "Print", "ContinueTransaction", "Connect", "SendData", "ReceiveData", "Disconnect"})
        EXPECT_NE(std::find(methods.begin(), methods.end(), m), methods.end()) << m;
    EXPECT_EQ(methods.back(), "Result");

    // The request went in frames of at most 250 data bytes.
    const auto fromRegister = messages(true);
    ASSERT_FALSE(fromRegister.empty());
    EXPECT_EQ(fromRegister.front(), PURCHASE);
    size_t frames = 0;
    for (const auto& f : terminal_.frames())
        if (f.in) {
            ++frames;
            EXPECT_LE(FrameDataSize(f.bytes), 250u);
        }
    // A message needs at least one frame, so fewer frames than messages would mean that the two
    // records disagree.
    EXPECT_GE(frames, fromRegister.size());
    // The streamed front() is evaluated only when the expectation fails, that is, when there is a
    // finding to show.
    EXPECT_TRUE(terminal_.findings().empty()) << terminal_.findings().front();

    // The callbacks saw the states, the slip and the question.
    EXPECT_NE(std::find(g_statuses.begin(), g_statuses.end(), OPERATION_STARTED), g_statuses.end());
    EXPECT_NE(std::find(g_statuses.begin(), g_statuses.end(), OPERATION_FINISHED), g_statuses.end());
    // The whole slip must arrive in a single callback, however many pieces carried its 2048 bytes.
    ASSERT_EQ(g_slips.size(), 1u);
    EXPECT_GE(g_slips[0].size(), 2048u);
    EXPECT_EQ(g_continues, 1);

    // The host got the decoded bytes; its answer went back as a data reply.
    const auto requests = bankRequests();
    ASSERT_EQ(requests.size(), 1u);
    // rfind with position 0 tests only for a prefix, so whatever follows the currency code is left
    // open.
    EXPECT_EQ(requests[0].rfind("AUTH;Purchase;10000;643;", 0), 0u) << requests[0];
    const std::string answer = Base64Of("RC=00 AUTH=314159 RRN=000000271828\n");
    EXPECT_NE(std::find_if(fromRegister.begin(), fromRegister.end(),
                           [&](const std::string& m) { return m.find("\"result\": \"" + answer + "\"") != std::string::npos; }),
              fromRegister.end());

    const std::string text = log();
    EXPECT_NE(text.find("Version: 2.1.1-git"), std::string::npos);
    EXPECT_NE(text.find("Start operation : Transaction - Purchase"), std::string::npos);
    EXPECT_NE(text.find("End operation"), std::string::npos);
    EXPECT_EQ(text.find(answer), std::string::npos);  // host data by length only
}

// Covers results that need no terminal: malformed input, a device that is not there, and the
// reboot call.
TEST_F(BankTermFlow, TheLibrarysOwnResultsComeAtOnce)
{
    // Not JSON: the 76-byte view, no device opened.
    writeIni(root_->at("/dev/ttyACM7"), 250);
    const StringView invalid = RunOperationOnTerminal(StringView{"{", 1});
    // The size counts the closing NUL, so the text itself is 75 characters and data[75] is the
    // terminator.
    ASSERT_EQ(invalid.size, 76u);
    EXPECT_EQ(invalid.data[75], '\0');
    EXPECT_NE(std::string(invalid.data).find("-32700"), std::string::npos);

    // No device: the failure result without waiting for the deadline.
    const uint32_t start = Platform_Ticks();
    EXPECT_EQ(run(PURCHASE), FAILED_TEXT);
    EXPECT_EQ(Platform_Ticks(), start);
    EXPECT_NE(log().find("Exception thrown:"), std::string::npos);

    const StringView ok = reboot_terminal();
    // Again 40 characters of text plus the NUL.
    ASSERT_EQ(ok.size, 41u);
    EXPECT_EQ(std::string(ok.data), "{\"jsonrpc\":\"2.0\",\"result\":\"OK\",\"id\":\"1\"}");
}

TEST_F(BankTermFlow, ASilentTerminalEndsOnceTheDeadlinePasses)
{
    briselsim::Options options;
    options.silent = 1;
    startTerminal(options);
    // run() holds the calling thread until the operation ends, so the clock has to be moved from a
    // second thread. It waits for the request first: a jump made before the operation began would
    // not count towards its deadline.
    std::thread ticks([&] {
        // The request's arrival shows only in the terminal's records.
        EXPECT_TRUE(terminal_.WaitFor([&] { return !messages(true).empty(); }, std::chrono::seconds(10)));
        Platform_TicksAdvance(Platform_MsToTicks(61000));
    });
    const std::string result = run(PURCHASE);
    ticks.join();
    EXPECT_EQ(result, TIMEOUT_TEXT);
    EXPECT_NE(log().find("end process"), std::string::npos);
}

// Turns on several of the simulator's disturbances at once and expects the purchase to end with
// the terminal's own Result, as if they had not happened.
TEST_F(BankTermFlow, BadFramesAndAFullCardNumberChangeNothing)
{
    const int port = startBank();
    briselsim::Options options;
    options.bankHost = "127.0.0.1:" + std::to_string(port);
    options.stray = 1;
    options.badFrames = 1;
    options.hugeLength = 1;
    options.hugeCount = 1;
    options.fullPan = 1;
    startTerminal(options);
    const std::string result = run(PURCHASE);
    EXPECT_EQ(Method(result), "Result");
    EXPECT_EQ(result, messages(false).back());
    const std::string text = log();
    EXPECT_NE(text.find("End operation"), std::string::npos);
    // Matches any 16 digits in a row, also inside a longer number, so it does not depend on which
    // card the simulator uses.
    static const std::regex fullPan("[0-9]{6}[0-9]{6}[0-9]{4}");
    EXPECT_FALSE(std::regex_search(text, fullPan)) << "a full card number in log.txt";
}

TEST_F(BankTermFlow, AHostThatCannotBeReachedEndsWithTheTimeoutResult)
{
    struct Case {
        const char* name;
        bool refusing;
        bool allowList;
    };
    // In the first case the terminal is told to name a refusing host while the allow-list is in
    // place; in the second the bank is listening, but the list is empty.
    const Case cases[] = {{"refusing host", true, true}, {"loopback without the allow-list", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const int port = startBank();
        if (!c.allowList)
            root_->writeFile("/Varno/deploy.conf", "");
        briselsim::Options options;
        options.bankHost = "127.0.0.1:" + std::to_string(port);
        options.refusingHost = c.refusing ? 1 : 0;
        startTerminal(options);
        // No ticks are advanced here, so this result follows from the failed connection and not
        // from an expired deadline.
        EXPECT_EQ(run(PURCHASE), TIMEOUT_TEXT);
        const std::string error = "\"error\": { \"code\": -32001 }";
        // The library ends at once after its reply; the terminal records it when it has read it.
        EXPECT_TRUE(terminal_.WaitFor(
            [&] {
                const auto replies = messages(true);
                return !replies.empty() && replies.back().find(error) != std::string::npos;
            },
            std::chrono::seconds(10)));
        // Looked at only after the error reply has arrived, when the connection attempt is already
        // over.
        EXPECT_TRUE(bankRequests().empty());
        // Both simulators are stopped so that the next case starts its own pair.
        terminal_.Stop();
        stopBank();
    }
}

TEST_F(BankTermFlow, PurchaseWrapperSendsItsExactRequest)
{
    startTerminal(briselsim::Options());
    const StringView v = purchase(10000, 643, StringView{"RUB", 3}, 2);
    EXPECT_EQ(Method(std::string(v.data, v.size)), "Result");
    const auto fromRegister = messages(true);
    ASSERT_FALSE(fromRegister.empty());
    // The wrapper builds its own text, with spaces and with id before params, so it is compared
    // with a full literal and not with PURCHASE. The numeric amount goes out as a string.
    EXPECT_EQ(fromRegister.front(),
              "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"id\": \"1\", \"params\": { \"Operation\": "
              "\"Purchase\", \"Amount\": \"10000\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 } } }");
}
