// smssim against raw requests: what it takes, decodes and keeps, and what it
// refuses with 400.
#include "smssim/server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

namespace {

// Sends the bytes and reads the answer to the end of the connection.
std::string Exchange(uint16_t port, const std::string& request)
{
    // A failed connect or a partial send leaves the answer empty. Every search in it then gives
    // npos, so the checks fail instead of passing unnoticed.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    // MSG_NOSIGNAL turns a write to a connection the server has already closed into an error;
    // without it SIGPIPE would end the whole test program.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
        char chunk[4096];
        for (ssize_t n; (n = ::recv(fd, chunk, sizeof chunk, 0)) > 0;)
            answer.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

std::string Request(const std::string& line, const std::string& host = "sms.test")
{
    // sms.test is the host name the server takes with the default Config; one refusal case below
    // passes another name. The blank line at the end closes the header block.
    return line + "\r\nHost: " + host + "\r\nAccept: text/html\r\nConnection: close\r\n\r\n";
}

}  // namespace

TEST(SmsSim, TakesTheMessageWithItsValuesDecoded)
{
    smssim::Server server(smssim::Config{});
    ASSERT_TRUE(server.Start()) << server.error();
    // The escapes mix upper and lower case hex digits on purpose, as in %D0%A7%d0%b5. %2B must
    // come out as a plus sign, the six bytes from %D0 to %BA as three Cyrillic letters in UTF-8,
    // and %20 as a space.
    const std::string line = "GET /sys/send.php?login=trebolk&psw=vanoq482&phones=%2B79001234567&mes=%D0%A7%d0%b5%D0%BA%201 HTTP/1.1";
    const std::string answer = Exchange(server.port(), Request(line));
    EXPECT_EQ(0u, answer.find("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(std::string::npos, answer.find("\r\n\r\nOK - 1 SMS")) << answer;
    const auto messages = server.messages();
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ("trebolk", messages[0].login);
    EXPECT_EQ("vanoq482", messages[0].password);
    EXPECT_EQ("+79001234567", messages[0].phones);
    EXPECT_EQ("Чек 1", messages[0].text);
    // The request line is kept as it was sent, escapes included, while the fields above hold
    // decoded values.
    EXPECT_EQ(line, messages[0].requestLine);
    EXPECT_EQ("sms.test", messages[0].host);
}

TEST(SmsSim, RefusesWhatItCannotReadWith400AndKeepsNothing)
{
    smssim::Server server(smssim::Config{});
    ASSERT_TRUE(server.Start()) << server.error();
    const std::string good = "/sys/send.php?login=a&psw=b&phones=1&mes=t";
    // Each row differs from an acceptable request in one thing, named by its second field, so a
    // failure points at the rule that was not applied.
    const struct {
        std::string request;
        const char* why;
    } cases[] = {
        {Request("GET /sys/send.php?login=a&psw=b&phones=1&mes=two words HTTP/1.1"), "a raw space"},
        {Request("POST " + good + " HTTP/1.1"), "not GET"},
        {Request("GET /other?login=a&psw=b&phones=1&mes=t HTTP/1.1"), "another path"},
        {Request("GET /sys/send.php?login=a&psw=b&phones=1 HTTP/1.1"), "no text"},
        {Request("GET /sys/send.php?login=a&psw=b&phones=1&mes=%4 HTTP/1.1"), "a broken escape"},
        {Request("GET /sys/send.php?login=a&psw=b&phones=1&mes=t&x=y HTTP/1.1"), "an unknown key"},
        {Request("GET " + good + " HTTP/1.0"), "another version"},
        {Request("GET " + good + " HTTP/1.1", "other.test"), "another host"},
        {"GET " + good + " HTTP/1.1\r\nAccept: text/html\r\n\r\n", "no host"},
    };
    // The cases share one server, so this also shows that a refusal does not keep the next request
    // from being answered.
    for (const auto& c : cases)
        EXPECT_EQ(0u, Exchange(server.port(), c.request).find("HTTP/1.1 400 ")) << c.why;
    EXPECT_TRUE(server.messages().empty());
}
