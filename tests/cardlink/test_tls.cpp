// The host relay over TLS as the terminal drives it: the key exchange
// (command 16 with the certificate bundle, command 18 with the wrapped keys),
// the handshake against bankhostsim in TLS mode, which demands the client
// certificate, and the data through command 17.
#include "cardlink_fixture.h"

namespace {

const std::string kHostAnswer = "RC=00 AUTH=314159 RRN=000000271828\n";

// paxsim's `args` with the reply in one packet.
std::vector<std::string> OnePart(const std::vector<std::string>& args)
{
    std::vector<std::string> all = {"--parts", "1"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

// The answers to command 17 that carried host data, in order.
std::vector<std::string> Fetched(const std::vector<paxsim::Fields>& answers)
{
    std::vector<std::string> out;
    for (const auto& a : answers)
        if (Field(a, 67) == "0" && paxsim::Find(a, 70))
            out.push_back(Field(a, 70));
    return out;
}

size_t Occurrences(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST_F(CardLinkFlow, TlsRelayCarriesTheTerminalsRequestAndTheHostsAnswer)
{
    startTlsRelay({}, {"--parts", "1"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    ASSERT_NE(api_.result(), nullptr);
    EXPECT_EQ(api_.result()->status, 1) << paxLog();
    EXPECT_STREQ(api_.result()->auth_code, "314159");  // from the host's answer

    const auto connects = answersTo(16);
    ASSERT_EQ(connects.size(), 2u);  // the connect, then the disconnect
    EXPECT_EQ(Field(connects[0], 67), "0");
    EXPECT_EQ(Field(connects[0], 70).size(), 128u);
    EXPECT_EQ(Field(connects[0], 69), std::string("\x01\x00\x01", 3));
    EXPECT_EQ(Field(connects[1], 67), "0");
    const auto keys = answersTo(18);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Field(keys[0], 67), "0");
    const auto data = answersTo(17);
    ASSERT_GE(data.size(), 2u);
    EXPECT_EQ(Field(data[0], 67), "0");  // the send
    EXPECT_EQ(Fetched(data), std::vector<std::string>{kHostAnswer});

    const auto requests = bankRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0], "AUTH;1;150;643;PX800417\n");
    const auto tls = handshakes();
    ASSERT_EQ(tls.size(), 1u);
    // An address in field 70 is checked against the certificate's IP name
    // and sent as no SNI.
    EXPECT_EQ(tls[0], "1 ok sni=- client=/O=Register Tests/CN=register-client");
}

// What the host sends reaches the terminal as it came, in the fetches it
// takes: two blocks read before a fetch go together; an answer over the
// 16,384-byte store waits in the TLS buffers for the next fetch.
struct BlocksCase {
    const char* name;
    std::vector<std::string> bankArgs, paxArgs;
    std::vector<size_t> fetches;  // sizes of the fetched answers
    size_t reads;                 // reads from TLS, at least
};

class CardLinkTlsBlocks : public CardLinkFlow, public ::testing::WithParamInterface<BlocksCase> {};

TEST_P(CardLinkTlsBlocks, ReachTheTerminalInOrder)
{
    const BlocksCase& c = GetParam();
    startTlsRelay(c.bankArgs, OnePart(c.paxArgs));
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(execLogged(2, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, 1) << paxLog();
    const auto fetched = Fetched(answersTo(17));
    std::vector<size_t> sizes;
    std::string joined;
    for (const auto& f : fetched) {
        sizes.push_back(f.size());
        joined += f;
    }
    EXPECT_EQ(sizes, c.fetches);
    EXPECT_EQ(joined.substr(0, kHostAnswer.size()), kHostAnswer);
    EXPECT_EQ(joined.find_first_not_of('.', kHostAnswer.size()), std::string::npos);
    EXPECT_GE(Occurrences(dailyLog(), "SSL <-["), c.reads);
}

const BlocksCase kBlocks[] = {
    // The host closes once it has answered: what it sent is still fetched.
    {"host_closes_after_its_answer", {"--mode", "close"}, {}, {35}, 1},
    {"two_blocks_in_one_fetch", {"--blocks", "2", "--answer-bytes", "4000"}, {}, {4000}, 2},
    {"answer_over_the_store", {"--answer-bytes", "20000"}, {"--host-answer-bytes", "20000"}, {16384, 3616}, 2},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkTlsBlocks, ::testing::ValuesIn(kBlocks),
                         [](const ::testing::TestParamInfo<BlocksCase>& info) { return std::string(info.param.name); });

// A host that the bundle's CA does not vouch for, or whose certificate names
// another host than field 70: the handshake fails, command 18 is answered
// with failure, and the host receives no application data.
struct RefusedHostCase {
    const char* name;
    const char* cert;
    const char* host;
    const char* sni;     // as the host saw it
    const char* reason;  // of the failed verification, in the library's log
};

class CardLinkTlsRefusedHost : public CardLinkFlow, public ::testing::WithParamInterface<RefusedHostCase> {};

TEST_P(CardLinkTlsRefusedHost, FailsCommand18)
{
    const RefusedHostCase& c = GetParam();
    startTlsRelay({}, {"--parts", "1"}, c.cert, c.host);
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, 2);  // declined by the terminal
    const auto keys = answersTo(18);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Field(keys[0], 67), "1");
    EXPECT_TRUE(answersTo(17).empty());
    EXPECT_TRUE(bankRequests().empty());
    EXPECT_NE(dailyLog().find("Не удалось установить SSL соединение с процессингом"), std::string::npos);
    EXPECT_NE(dailyLog().find(c.reason), std::string::npos) << dailyLog();
    // The host saw the handshake start and end without a finished one.
    ASSERT_TRUE(WaitUntil([&] { return !handshakes().empty(); }, 10000));  // written by another process
    EXPECT_EQ(handshakes()[0].find(std::string("1 failed sni=") + c.sni), 0u) << handshakes()[0];
}

const RefusedHostCase kRefusedHosts[] = {
    {"certificate_of_the_second_CA", "server-ca2", "127.0.0.1", "-", "unable to get local issuer certificate"},
    {"certificate_for_another_name", "other", "127.0.0.1", "-", "IP address mismatch"},
    {"name_not_in_the_certificate", "server", "localhost", "localhost", "hostname mismatch"},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkTlsRefusedHost, ::testing::ValuesIn(kRefusedHosts),
                         [](const ::testing::TestParamInfo<RefusedHostCase>& info) {
                             return std::string(info.param.name);
                         });

// Bad key exchanges from the terminal: each refused with a failure answer,
// and no data reach the host (no handshake either, before command 17).
struct BadExchangeCase {
    const char* name;
    std::vector<std::string> bankArgs, paxArgs;
    int command;  // the command answered with failure
};

class CardLinkTlsBadExchange : public CardLinkFlow, public ::testing::WithParamInterface<BadExchangeCase> {};

TEST_P(CardLinkTlsBadExchange, IsRefused)
{
    const BadExchangeCase& c = GetParam();
    startTlsRelay(c.bankArgs, OnePart(c.paxArgs));
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, 2);
    const auto answers = answersTo(c.command);
    ASSERT_FALSE(answers.empty());
    EXPECT_EQ(Field(answers[0], 67), "1");
    EXPECT_TRUE(bankRequests().empty());
    if (c.command != 17) {
        EXPECT_TRUE(handshakes().empty());
    }
}

const BadExchangeCase kBadExchanges[] = {
    {"bundle_without_CC", {}, {"--bundle-without-cc"}, 16},
    {"key_of_8_bytes", {}, {"--des-key-bytes", "8"}, 18},
    {"key_of_20_bytes", {}, {"--des-key-bytes", "20"}, 18},
    {"field_69_that_wraps_no_key", {}, {"--garbage-key"}, 18},
    {"client_key_over_4096_bytes", {}, {"--key-field-bytes", "4096"}, 18},
    {"data_for_the_host_over_16384_bytes", {}, {"--big70", "16385"}, 17},
    // Not the terminal's fault, answered the same way.
    {"host_refuses_the_connection", {"--mode", "refuse"}, {}, 18},
};

INSTANTIATE_TEST_SUITE_P(Cases, CardLinkTlsBadExchange, ::testing::ValuesIn(kBadExchanges),
                         [](const ::testing::TestParamInfo<BadExchangeCase>& info) {
                             return std::string(info.param.name);
                         });

// The TLS relay's host passes the allow-list as the TCP relay's does: a
// loopback host that the deployment does not list is refused at command 16,
// before any key is made or connection opened.
TEST_F(CardLinkFlow, TlsRelayToAHostOffTheAllowListIsRefused)
{
    const std::string& dir = pki();
    const int bankPort = startBank({"--tls-cert", dir + "/server.pem", "--tls-key", dir + "/server.key", "--tls-ca",
                                    dir + "/ca.pem"});
    std::vector<std::string> pax = paxTlsArgs("127.0.0.1", bankPort);
    pax.insert(pax.end(), {"--parts", "1"});
    startPax(pax);
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, 2);
    const auto connects = answersTo(16);
    ASSERT_FALSE(connects.empty());
    EXPECT_EQ(Field(connects[0], 67), "1");
    EXPECT_EQ(Field(connects[0], 70), "<none>");
    EXPECT_TRUE(answersTo(18).empty());
    EXPECT_TRUE(handshakes().empty());
}

// A host that takes the connection and never answers the handshake: at the
// connect time-out (10 s with a serial terminal) command 18 is answered with
// failure.
TEST_F(CardLinkFlow, TlsHandshakeWithoutAnswerFailsAtTheDeadline)
{
    const int bankPort = startBank({"--mode", "silent"});  // plain: the client's hello goes unanswered
    allowLoopback();
    std::vector<std::string> pax = paxTlsArgs("127.0.0.1", bankPort);
    pax.insert(pax.end(), {"--parts", "1"});
    startPax(pax);
    ASSERT_EQ(initSerial(), 1);
    const int rc = runWith([&] { return exec(1, 150); },
                           [&] {
                               // Logged once the handshake's deadline is set.
                               EXPECT_TRUE(waitLogLine("TCP Соединение с процессингом установлено"));
                               EXPECT_TRUE(answersTo(18).empty());
                               advanceSeconds(10);
                               endExchange();
                           });
    EXPECT_EQ(rc, 1);
    EXPECT_EQ(api_.result()->status, 2);
    const auto keys = answersTo(18);
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(Field(keys[0], 67), "1");
    EXPECT_NE(dailyLog().find("SSL_TOUT: S0=3 S1=99"), std::string::npos);
}

// A host that drops the connection with a reset once it has answered: the
// relay ends with the connection, the register's process lives on (no
// SIGPIPE from the TLS library's writes) and the exchange ends.
TEST_F(CardLinkFlow, TlsHostResetEndsTheRelayNotTheProcess)
{
    startTlsRelay({"--mode", "reset"}, {"--parts", "1", "--poll-limit", "3"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    ASSERT_EQ(bankRequests().size(), 1u);
    EXPECT_NE(dailyLog().find("SSL read error: connection ended"), std::string::npos);
    EXPECT_FALSE(answersTo(17).empty());
    ASSERT_NE(api_.result(), nullptr);
    EXPECT_NE(api_.result()->status, 0);  // the terminal's reply came
}

// A three-key Triple-DES key is taken as well as a two-key one.
TEST_F(CardLinkFlow, TlsRelayTakesA24ByteKey)
{
    startTlsRelay({}, {"--parts", "1", "--des-key-bytes", "24"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(exec(1, 150), 1);
    endExchange();
    EXPECT_EQ(api_.result()->status, 1) << paxLog();
    ASSERT_EQ(answersTo(18).size(), 1u);
    EXPECT_EQ(Field(answersTo(18)[0], 67), "0");
}

// Every level of the log written through a TLS payment: none of the keys,
// the host's data, the card number or the slip.
TEST_F(CardLinkFlow, TlsPaymentLogsNoKeyOrCardData)
{
    startTlsRelay({}, {"--full-pan", "--parts", "3"});
    ASSERT_EQ(initSerial(), 1);
    ASSERT_EQ(execLogged(9, 150), 1);
    endExchange();
    ASSERT_EQ(api_.result()->status, 1) << paxLog();
    const std::string log = dailyLog();
    ASSERT_NE(log.find("SSL Соединение с процессингом установлено"), std::string::npos);

    const std::string pax = paxLog();
    const size_t at = pax.find("des key ");
    ASSERT_NE(at, std::string::npos);
    const std::string keyHex = pax.substr(at + 8, 32);
    std::string key;
    ASSERT_TRUE(paxsim::Unhex(keyHex, key));
    EXPECT_EQ(log.find(keyHex), std::string::npos);
    EXPECT_EQ(log.find(key), std::string::npos);
    // Every base64 line of the client key.
    const std::string pem = ReadWholeFile(pki() + "/client.key");
    size_t lines = 0;
    for (size_t from = pem.find('\n') + 1, to; (to = pem.find('\n', from)) != std::string::npos; from = to + 1) {
        const std::string line = pem.substr(from, to - from);
        if (line.size() < 40)
            continue;
        ++lines;
        EXPECT_EQ(log.find(line), std::string::npos) << line;
    }
    EXPECT_GT(lines, 10u);
    expectNoCardData(log);
}

} // namespace
