// The host relay of user commands 16 and 17 within one exchange: answers
// kept until fetched, also after the host closed; the allow-list of local
// hosts; data over the buffers refused with a failure answer.
#include "cardlink/sa_com.h"
#include "cardlink/tcp_fun.h"
#include "cardlink_fixture.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <future>
#include <thread>

namespace {

class CardlinkRelay : public CardlinkTest {};

std::string Addr(const HostServer& h) { return "127.0.0.1;" + std::to_string(h.port()); }

} // namespace

TEST_F(CardlinkRelay, CommandsAnswerByTheHostsState)
{
    struct Case {
        const char* name;
        bool allow;
        std::function<void(Terminal&, HostServer&)> script;
    };
    const Case cases[] = {
        {"answer kept after the host closed", true,
         [](Terminal& t, HostServer& h) { RelayRound(t, h, "REQ", "ANSWER", true); }},
        {"disconnect without a connection", false,
         [](Terminal& t, HostServer&) { EXPECT_EQ(FieldOf(t.userCommand(16, 0), 67), "0"); }},
        // Told by the library's log, not by the host's port: another test
        // program may connect to any port of this machine meanwhile.
        {"loopback refused without the allow-list", false,
         [this](Terminal& t, HostServer& h) {
             EXPECT_EQ(FieldOf(t.userCommand(16, 1, Addr(h)), 67), "1");
             const std::string port = std::to_string(h.port());
             EXPECT_NE(Log().find("Host refused (local or own address): 127.0.0.1:" + port), std::string::npos);
             // The refusal must come before a connection is tried. The port in the text ties both
             // checks to this case's host, as the cases share one log.
             EXPECT_EQ(Log().find("Connecting to: 127.0.0.1:" + port), std::string::npos);
         }},
        {"send without a connection", true,
         [](Terminal& t, HostServer&) { EXPECT_EQ(FieldOf(t.userCommand(17, 0, "REQ"), 67), "1"); }},
        {"data for the host over its buffer", true,
         [](Terminal& t, HostServer& h) {
             EXPECT_EQ(FieldOf(t.userCommand(16, 1, Addr(h)), 67), "0");
             ASSERT_TRUE(h.accept());
             // The 20,000 bytes are refused whole: the command answers "1" and the host gets none
             // of them, not even the part that would fit.
             EXPECT_EQ(FieldOf(t.userCommand(17, 0, std::string(20000, 'q')), 67), "1");
             EXPECT_EQ(h.read(1, 100), "");
         }},
        {"host answer over the store", true,
         [](Terminal& t, HostServer& h) {
             EXPECT_EQ(FieldOf(t.userCommand(16, 1, Addr(h)), 67), "0");
             ASSERT_TRUE(h.accept());
             // Written beside the library's reads; done when all is taken
             // or the library has closed the connection.
             std::thread writer([&h] {
                 h.write(std::string(70000, 'a'));
                 h.close();
             });
             // Joined before the fetch, so that the host has finished writing by then, and because
             // the thread uses the host by reference.
             writer.join();
             EXPECT_EQ(FieldOf(t.userCommand(17, 1), 67), "1");
         }},
        // A port bound and never listened on refuses every connection, and
        // no other program can take it meanwhile (a closed one could be).
        {"host that refuses the connection", true,
         [](Terminal& t, HostServer&) {
             const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
             ASSERT_GE(fd, 0);
             sockaddr_in a{};
             a.sin_family = AF_INET;
             a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
             socklen_t len = sizeof a;
             // The address still has port 0, so the system picks a free one, and getsockname()
             // then tells which. The socket stays open until the command has answered, which keeps
             // the port taken.
             ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
             ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len), 0);
             const std::string port = std::to_string(ntohs(a.sin_port));
             EXPECT_EQ(FieldOf(t.userCommand(16, 1, "127.0.0.1;" + port), 67), "1");
             ::close(fd);
         }},
        {"host address without a port", true,
         [](Terminal& t, HostServer&) { EXPECT_EQ(FieldOf(t.userCommand(16, 1, "127.0.0.1"), 67), "1"); }},
    };
    PtyTerminal t(root_.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set anew in each case, with an empty text where needed, so that a list from the case
        // before does not let the loopback through.
        AllowHosts(c.allow ? "10.1.1.1, 127.0.0.1" : "");
        ASSERT_EQ(initResources(SerialIni(t.device()).c_str()), 1);
        HostServer host;
        // execOperation() returns only when the exchange is over, so it runs on its own thread
        // while this one plays the terminal. The async policy matters: a deferred call would not
        // start before op.get(), and readUnit() would have no request to read.
        auto op = std::async(std::launch::async, [] {
            OP_PARAMS p{};
            p.amount = 100;
            return execOperation(1, &p);
        });
        ASSERT_FALSE(t.readUnit().empty());
        t.sendByte(cardlink::ACK);
        // A failed ASSERT inside a script leaves the script only; the steps below still end the
        // exchange, so the operation can return.
        c.script(t, host);
        t.send(Stx({{39, "1"}, {13, "X1"}}));
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::ACK});
        EXPECT_EQ(t.readUnit(), Bytes{cardlink::EOT});
        // A relay command that fails does not fail the payment: the operation succeeds in the
        // refused cases too.
        EXPECT_EQ(op.get(), 1);
        EXPECT_STREQ(getResult()->auth_code, "X1");
    }
    EXPECT_NE(Log().find("Host refused (local or own address): 127.0.0.1:"), std::string::npos);
    EXPECT_NE(Log().find("[L0] Не удалось установить соединение с процессингом"), std::string::npos);
}

TEST_F(CardlinkRelay, AllowListReadsIpv4AddressesOnly)
{
    // Spaces around an address are dropped, and "bad" and the empty piece after the last comma are
    // skipped. The results are in network byte order, hence htonl().
    const auto list = sa_tcp_parse_allow(" 127.0.0.1,bad, 10.0.0.2 ,");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], htonl(0x7F000001));
    EXPECT_EQ(list[1], htonl(0x0A000002));
    EXPECT_TRUE(sa_tcp_parse_allow("").empty());
}

TEST_F(CardlinkRelay, OneSlotOnly)
{
    HostServer host;
    tcp_ini();
    // The first connection takes slot 0 and leaves none for the second, which gets -1. tcp_clr()
    // gives the slot back, with its socket at -1.
    const int first = tcp_open_cli("127.0.0.1", static_cast<uint16_t>(host.port()), nullptr, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(tcp_open_cli("127.0.0.1", static_cast<uint16_t>(host.port()), nullptr, nullptr, nullptr, nullptr, 0), -1);
    EXPECT_NE(Log().find("Free HTCP not found"), std::string::npos);
    tcp_clr();
    EXPECT_EQ(tcp_slot(0)->sock, -1);
}

TEST_F(CardlinkRelay, ProtocolErrorTexts)
{
    // 8 and -1 lie just outside the known codes and must get the general text.
    const std::pair<int, const char*> cases[] = {
        {0, "No error"}, {1, "Не удалось подключиться к терминалу"}, {7, "Слишком много некорректных ответов"},
        {8, "Unknown error"}, {-1, "Unknown error"},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(sa_com_msgerr(c.first), c.second) << c.first;
}
