// One whole operation against a terminal in memory: the dialogue's replies,
// its ends, the relay to a host on loopback and the library's own results.
#include "dialogue_fixture.h"

#include "base64.h"
#include "platform/ticks.h"

#include <dirent.h>
#include <fstream>
#include <unistd.h>

namespace {

const std::string PURCHASE = "{\"jsonrpc\":\"2.0\",\"method\":\"Transaction\",\"params\":{\"Operation\":\"Purchase\","
                             "\"Amount\":\"10000\"},\"id\":\"1\"}";
// The terminal's closing message. No other message in these tests has the id 9, so Success("9") in
// a reply list can only be the answer to this one. The card number is there for the masking check
// on the log.
const std::string RESULT = "{\"jsonrpc\":\"2.0\",\"method\":\"Result\",\"params\":{\"Code\":0,\"Text\":\"OK\",\"PAN\":"
                           "\"4111111111111111\",\"RRN\":\"123456789012\"},\"id\":\"9\"}";
// The two results the library makes up itself, where RESULT comes from the terminal. The tests
// expect -32002 when the terminal's messages stop before one that ends the operation, and -32001
// when the operation cannot go on, as with SendData without Data or a device that does not open.
const std::string TIMEOUT_TEXT =
    "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32002,\"message\":\"Process transaction timeout\"},\"id\":\"1\"}";
const std::string FAILED_TEXT = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32001,\"message\":\"Operation failed\"},\"id\":\"1\"}";

// The exact bytes of a reply, spaces included. The closing NUL is sent as part of the message, so
// it is appended as a character; inside the literal it would be lost, because building a string
// from a literal stops at the first NUL.
std::string Success(const std::string& id) { return "{ \"jsonrpc\": \"2.0\", \"result\": \"Success\", \"id\": \"" + id + "\" }" + '\0'; }
std::string Error(const std::string& id) { return "{ \"jsonrpc\": \"2.0\", \"error\": { \"code\": -32001 }, \"id\": \"" + id + "\" }" + '\0'; }

// The library takes plain function pointers with no context argument, so the callbacks can hand
// what they saw to a test only through globals. These outlive a single test, which is why a test
// that reads them clears them first.
std::vector<int> g_statuses;
std::vector<std::string> g_slips;
bool g_continue = true;
bool Continue() { return g_continue; }
// Copies the bytes by size, so the later comparison neither needs a terminating NUL nor depends on
// how long the view stays valid.
void Print(StringView slip) { g_slips.emplace_back(slip.data, slip.size); }
void Status(OperationStatuses s) { g_statuses.push_back(s); }

// Only the difference between two calls means anything. The count includes the entries "." and
// ".." and the descriptor opendir itself holds: with just the three standard descriptors open it
// gives 6.
int OpenDescriptors()
{
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (::readdir(d))
            ++n;
        ::closedir(d);
    }
    return n;
}

} // namespace

// Plays every kind of message once, in the order of a real purchase, then checks each place where
// the operation leaves a trace: result, callbacks, host, replies, line and log.
TEST_F(BankTermDialogue, PurchaseRunsTheWholeDialogueThroughTheHost)
{
    allowLoopback();
    LoopbackHost host("pong-from-host");
    g_statuses.clear();
    g_slips.clear();
    g_continue = true;
    ConfigureLibrary(LibraryConfiguration{Continue, Print, Status});
    const std::string slip(2048, 's');
    const std::string port = std::to_string(host.port());
    // "cGluZw==" is "ping" in base64, which the host must receive decoded. ReceiveData allows 100
    // bytes but the host's answer has 14, so the relay has to return what came and not wait for
    // the full count.
    const std::string result = run(PURCHASE, {
        Msg("Status", "{\"Status\":\"Operation Started\"}", "1"),
        Msg("Print", "\"" + slip + "\"", "2"),
        Msg("ContinueTransaction", "{}", "3"),
        Msg("Connect", "{\"Host\":\"bank.test\",\"Port\":" + port + ",\"Timeout\":5}", "4"),
        Msg("SendData", "{\"Data\":\"" + std::string("cGluZw==") + "\",\"Timeout\":5}", "5"),
        Msg("ReceiveData", "{\"Bytes\":100,\"Timeout\":5}", "6"),
        Msg("Disconnect", "{}", "7"),
        Msg("Status", "{\"Status\":\"Succeed\"}", "8"),
        RESULT,
    }, 250);
    // The terminal's last message comes back to the caller unchanged, with the terminal's own id
    // 9.
    EXPECT_EQ(result, RESULT);
    EXPECT_EQ(g_statuses, (std::vector<int>{OPERATION_STARTED, SUCCEED}));
    EXPECT_EQ(g_slips, std::vector<std::string>{slip});
    EXPECT_EQ(host.received(), "ping");
    const std::string data = "pong-from-host";
    const auto r = replies();
    // One reply per message, in the order of the messages and with their ids. Two differ from
    // plain Success: ContinueTransaction is answered "continue", and ReceiveData carries the
    // host's bytes in base64. The closing result is acknowledged as well.
    const std::vector<std::string> want = {
        Success("1"), Success("2"),
        std::string("{ \"jsonrpc\": \"2.0\", \"result\": \"continue\", \"id\": \"3\" }") + '\0',
        Success("4"), Success("5"),
        "{ \"jsonrpc\": \"2.0\", \"result\": \"" +
            base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size()) + "\", \"id\": \"6\" }" + '\0',
        Success("7"), Success("8"), Success("9")};
    EXPECT_EQ(r, want);
    EXPECT_FALSE(line_.open);

    // The log must be useful without giving away card or host data. The card number keeps its
    // first six and last four digits, so 4111111111111111 appears as 411111******1111, and the
    // full number must not appear anywhere. The same goes for the base64 text in both directions.
    const std::string log = logSinceStart();
    EXPECT_NE(log.find("Start operation : Transaction - Purchase"), std::string::npos);
    EXPECT_NE(log.find("End operation"), std::string::npos);
    EXPECT_NE(log.find("Connect to host bank.test:" + port + " (127.0.0.1)"), std::string::npos);
    EXPECT_NE(log.find("411111******1111"), std::string::npos);
    EXPECT_EQ(log.find("4111111111111111"), std::string::npos);
    EXPECT_EQ(log.find("cGluZw=="), std::string::npos);  // host data by length only
    EXPECT_EQ(log.find(base64_encode(reinterpret_cast<const unsigned char*>(data.data()), data.size())),
              std::string::npos);
}

TEST_F(BankTermDialogue, EachMessageGetsItsReplyOrEndsTheOperation)
{
    struct Case {
        const char* name;
        bool allow;
        std::vector<std::string> messages;
        std::string result;  // "" means the last message
        // The exact replies in order. Messages built without an id are answered with id 5. An
        // empty list means that the terminal gets no answer at all.
        std::vector<std::string> replies;
    };
    // A result of "OK" without a method ends the operation, while "Success" in the same form is
    // passed over, as the cases below show. Neither is acknowledged.
    const std::string okResult = "{\"jsonrpc\":\"2.0\",\"result\":\"OK\",\"id\":\"77\"}";
    const std::string terminalError = "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-5,\"message\":\"declined\"},\"id\":\"3\"}";
    // Where RESULT follows the message under test, the case also proves that the dialogue survived
    // it: Success("9") must still arrive. Where nothing follows a refused Connect, the error reply
    // is sent first and the operation then ends with the timeout text. The limits are tried just
    // outside the range: 0 bytes, and 65537, one more than 64 KiB. Empty Data succeeds even
    // without a connection, but "AAAA", which has bytes to send, gets the error.
    const Case cases[] = {
        {"SendData without Data fails the operation", true, {Msg("SendData", "{\"Timeout\":1}")}, FAILED_TEXT, {}},
        {"SendData with empty Data sends nothing", true, {Msg("SendData", "{\"Data\":\"\",\"Timeout\":1}"), RESULT},
         "", {Success("5"), Success("9")}},
        {"ReceiveData of 0 bytes", true, {Msg("ReceiveData", "{\"Bytes\":0,\"Timeout\":1}"), RESULT}, "",
         {Error("5"), Success("9")}},
        {"ReceiveData beyond 64 KiB", true, {Msg("ReceiveData", "{\"Bytes\":65537,\"Timeout\":1}"), RESULT}, "",
         {Error("5"), Success("9")}},
        {"an empty error object is no error", true, {"{\"error\":{},\"id\":\"1\"}", RESULT}, "", {Success("9")}},
        {"result OK ends without a reply", true, {okResult}, okResult, {}},
        {"result Success without method is ignored", true, {"{\"result\":\"Success\",\"id\":\"2\"}", RESULT}, "",
         {Success("9")}},
        {"a terminal error ends without a reply", true, {terminalError}, terminalError, {}},
        {"dotted text that does not convert", true, {Msg("Connect", "{\"Host\":\"999.1.1.1\",\"Port\":1,\"Timeout\":1}")},
         TIMEOUT_TEXT, {Error("5")}},
        {"loopback without the allow-list", false,
         {Msg("Connect", "{\"Host\":\"127.0.0.1\",\"Port\":1,\"Timeout\":1}")}, TIMEOUT_TEXT, {Error("5")}},
        {"a name that cannot be resolved", true,
         {Msg("Connect", "{\"Host\":\"no-such-host.invalid\",\"Port\":1,\"Timeout\":1}")}, TIMEOUT_TEXT, {Error("5")}},
        {"a name that resolves to loopback is refused too", false,
         {Msg("Connect", "{\"Host\":\"bank.test\",\"Port\":1,\"Timeout\":1}")}, TIMEOUT_TEXT, {Error("5")}},
        {"not the dotted form: taken as a name", true,
         {Msg("Connect", "{\"Host\":\"1.2.3.4.5\",\"Port\":1,\"Timeout\":1}")}, TIMEOUT_TEXT, {Error("5")}},
        {"SendData without a connection", true, {Msg("SendData", "{\"Data\":\"AAAA\",\"Timeout\":1}"), RESULT}, "",
         {Error("5"), Success("9")}},
        {"non-JSON and wrong types get no reply", true,
         {"{not json", "[1,2]", Msg("Status", "{\"Status\":5}"), Msg("Print", "{\"a\":1}"),
          Msg("Connect", "{\"Host\":7,\"Port\":1}"), Msg("ReceiveData", "{\"Bytes\":\"10\"}"),
          "{\"method\":\"Status\",\"id\":5}", Msg("NoSuchMethod"), RESULT},
         "", {Success("9")}},
        {"status without params is unknown", true, {Msg("Status", "", "4"), RESULT}, "", {Success("4"), Success("9")}},
        {"continue without a callback", true, {Msg("ContinueTransaction", "{}", "6"), RESULT}, "",
         {std::string("{ \"jsonrpc\": \"2.0\", \"result\": \"continue\", \"id\": \"6\" }") + '\0', Success("9")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh line for each case; otherwise bytes written or left waiting by the case before
        // would show up in this one's replies.
        line_ = FakePort::Shared();
        // Written for both values, because the cases switch back and forth and a list left from
        // the case before would let a loopback address through.
        root_.writeFile("/Varno/deploy.conf", c.allow ? "bankHostAllow=127.0.0.1\n" : "");
        const std::string result = run(PURCHASE, c.messages);
        // An empty expected result stands for the last message, since a terminal's closing message
        // is returned as it came.
        EXPECT_EQ(result, c.result.empty() ? c.messages.back() : c.result);
        EXPECT_EQ(replies(), c.replies);
        EXPECT_FALSE(line_.open);
    }
}

TEST_F(BankTermDialogue, AFailingConnectEndsWithTheTimeoutAndLeavesNoDescriptor)
{
    allowLoopback();
    // Finds a port that refuses connections: the host picks one, and once the inner block ends it
    // no longer listens there, so the connects below fail at once instead of waiting.
    int closedPort = 0;
    {
        LoopbackHost gone("");
        closedPort = gone.port();
    }
    int before = 0;  // counted after the first operation, which may open the log
    for (int i = 0; i < 3; ++i) {
        // The baseline is taken after one whole operation, so anything opened once per process is
        // already counted. Two more failing connects follow; a socket lost in each would leave the
        // final count 2 higher.
        if (i == 1)
            before = OpenDescriptors();
        line_ = FakePort::Shared();
        const std::string connect =
            Msg("Connect", "{\"Host\":\"127.0.0.1\",\"Port\":" + std::to_string(closedPort) + ",\"Timeout\":2}");
        EXPECT_EQ(run(PURCHASE, {connect}), TIMEOUT_TEXT);
        EXPECT_EQ(replies(), std::vector<std::string>{Error("5")});
    }
    EXPECT_EQ(OpenDescriptors(), before);
    // The library's connection object must hold no socket after the failure either.
    EXPECT_EQ(ipc.descriptor(), -1);
}

// The host accepts the connection but sends nothing until it has read something, and no SendData
// comes. ReceiveData therefore runs into its own timeout of 1, which costs an error reply and not
// the operation: RESULT is still read and acknowledged.
TEST_F(BankTermDialogue, ASilentHostGetsTheErrorReplyAndTheDialogueGoesOn)
{
    allowLoopback();
    LoopbackHost host("never sent: the host reads nothing before");
    const std::string port = std::to_string(host.port());
    const std::string result =
        run(PURCHASE, {Msg("Connect", "{\"Host\":\"127.0.0.1\",\"Port\":" + port + ",\"Timeout\":5}", "4"),
                       Msg("ReceiveData", "{\"Bytes\":10,\"Timeout\":1}", "6"), RESULT});
    EXPECT_EQ(result, RESULT);
    EXPECT_EQ(replies(), (std::vector<std::string>{Success("4"), Error("6"), Success("9")}));
}

TEST_F(BankTermDialogue, SilenceEndsOnceTheDeadlinePassesOnTheTicks)
{
    // Measured in ticks with unsigned subtraction, which stays right even if the counter wraps
    // between the two readings. The window of 59 to 61 seconds leaves one second either way around
    // a one-minute deadline.
    const uint32_t start = Platform_Ticks();
    EXPECT_EQ(run(PURCHASE, {}), TIMEOUT_TEXT);
    const uint32_t spent = Platform_Ticks() - start;
    EXPECT_GE(spent, Platform_MsToTicks(59000));
    EXPECT_LE(spent, Platform_MsToTicks(61000));
    EXPECT_NE(logSinceStart().find("end process"), std::string::npos);
}

TEST_F(BankTermDialogue, InvalidRequestsOpenNothing)
{
    // A lone brace is refused before the terminal is touched, hence the zero opens below. The size
    // of this text counts its closing NUL, 75 characters plus 1, unlike RESULT and FAILED_TEXT,
    // which other tests compare by size without one.
    const StringView v = RunOperationOnTerminal(StringView{"{", 1});
    ASSERT_EQ(v.size, 76u);
    EXPECT_EQ(v.data[75], '\0');
    EXPECT_EQ(std::string(v.data, 75),
              "{\"jsonrpc\":\"2.0\",\"error\":{\"code\":-32700,\"message\":\"invalid JSON\"},\"id\":\"1\"}");
    EXPECT_EQ(line_.opens, 0);
}

TEST_F(BankTermDialogue, WrappersSendTheirRequests)
{
    line_.answer = Frames(RESULT);
    // The currency view covers 3 of the 4 characters in "RUBX". The request must say "RUB", which
    // shows that the wrapper goes by the size and does not read on to the NUL.
    const StringView v = purchase(10000, 643, StringView{"RUBX", 3}, 2);
    EXPECT_EQ(std::string(v.data, v.size), RESULT);
    const auto all = Messages(line_.written);
    // Stops the test here if nothing was written, as all[0] would then read past the end. The
    // request is the first message on the line; the reply to RESULT comes after it.
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all[0], "{ \"jsonrpc\": \"2.0\", \"method\": \"Transaction\", \"id\": \"1\", \"params\": { \"Operation\": "
                      "\"Purchase\", \"Amount\": \"10000\", \"Currency\": { \"Code\": 643, \"Name\": \"RUB\", \"Exp\": 2 } } }");
}

TEST_F(BankTermDialogue, AMissingDeviceFailsAtOnceAndRebootStillSaysOk)
{
    // Points the library at a device path that does not exist, and the next line puts the real
    // serial port in place of the fake one, so the open fails in the system itself.
    std::ofstream("bankterm_config.ini") << "[terminal]\nComPortPath=" << root_.at("/dev/ttyACM9") << "\nTimeout=100\n";
    pos.set_port(make_serial_port());
    const std::string request = "{\"jsonrpc\":\"2.0\",\"method\":\"TestConnection\",\"id\":\"1\"}";
    const uint32_t start = Platform_Ticks();
    const StringView v = RunOperationOnTerminal(StringView{request.data(), request.size()});
    EXPECT_EQ(std::string(v.data, v.size), FAILED_TEXT);
    EXPECT_EQ(Platform_Ticks(), start);  // no read waited: the line never opened
    // The failed open, then the dialogue's first read on the closed line.
    const std::string log = logSinceStart();
    // Counts every occurrence in the log, moving one character past each hit so that the search
    // goes on.
    size_t thrown = 0;
    for (size_t at = log.find("Exception thrown:"); at != std::string::npos; at = log.find("Exception thrown:", at + 1))
        ++thrown;
    EXPECT_EQ(thrown, 2u);
    // The reboot reports OK although no device is there. Its size, like that of the invalid JSON
    // text, counts the NUL: 40 characters plus 1. The comparison below relies on that NUL to find
    // the end.
    const StringView ok = reboot_terminal();
    ASSERT_EQ(ok.size, 41u);
    EXPECT_EQ(std::string(ok.data), "{\"jsonrpc\":\"2.0\",\"result\":\"OK\",\"id\":\"1\"}");
}
