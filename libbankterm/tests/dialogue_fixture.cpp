/*
 * Each test runs a whole operation in memory: SetUp writes the configuration, swaps the resolver
 * and the terminal's port, and puts the ticks under manual control, and TearDown undoes the swaps.
 * run() queues the terminal's answer before starting the operation, and replies() and
 * logSinceStart() then read back what the library wrote. LoopbackHost plays the bank on a thread
 * of its own.
 */
#include "dialogue_fixture.h"

#include "platform/ticks.h"
#include "work_dir.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Names without the network: "bank.test" is the loopback host, nothing
// else resolves.
std::string TestResolve(const std::string& name) { return name == "bank.test" ? "127.0.0.1" : std::string(); }

} // namespace

LoopbackHost::LoopbackHost(std::string answer) : answer_(std::move(answer))
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 1);
    // The port was left at 0, so the system picks a free one, and getsockname tells which.
    socklen_t len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started only after listen, and port_ is already set. A client may connect before accept
    // runs, as the connection waits in the backlog.
    thread_ = std::thread([this] {
        const int c = ::accept(listener_, nullptr, nullptr);
        if (c < 0)
            return;
        char buf[4096];
        const ssize_t n = ::recv(c, buf, sizeof buf, 0);
        if (n > 0) {
            received_.assign(buf, static_cast<size_t>(n));
            ::send(c, answer_.data(), answer_.size(), MSG_NOSIGNAL);
        }
        // Reads on until the client closes. Closing with unread data could reset the connection
        // and cost the client the answer.
        while (::recv(c, buf, sizeof buf, 0) > 0) {
        }
        ::close(c);
    });
}

LoopbackHost::~LoopbackHost()
{
    ::shutdown(listener_, SHUT_RDWR);
    // The shutdown before this wakes an accept that never got a client; without it the join would
    // hang.
    thread_.join();
    ::close(listener_);
}

std::string LoopbackHost::received() { return received_; }

void BankTermDialogue::SetUp()
{
    ASSERT_EQ(::chdir(ProgramWorkDir().c_str()), 0);
    std::ofstream("bankterm_config.ini") << "[terminal]\nComPortPath=/dev/ttyFAKE0\nTimeout=100\nPackSize=0\n"
                                            "[logger]\nLevel=debug\nFileSize=50000000\n";
    // The log is shared by the tests of the process, so its present end marks where this test's
    // records begin.
    std::ifstream log("log.txt", std::ios::ate);
    logStart_ = log ? static_cast<size_t>(log.tellg()) : 0;
    Platform_TicksSetManual(true);
    resolve_host_ = resolve_host;
    resolve_host = TestResolve;
    pos.set_port(std::make_unique<FakePort>(line_));
    ConfigureLibrary(LibraryConfiguration{nullptr, nullptr, nullptr});
}

void BankTermDialogue::TearDown()
{
    // The fake port refers to line_, which dies with the fixture, so the global pos must not keep
    // it.
    pos.set_port(make_serial_port());
    resolve_host = resolve_host_;
    Platform_TicksSetManual(false);
}

std::string BankTermDialogue::run(const std::string& request, const std::vector<std::string>& messages, size_t pack)
{
    for (const auto& m : messages)
        line_.answer += Frames(m, pack);
    const StringView v = RunOperationOnTerminal(StringView{request.data(), request.size()});
    return std::string(v.data, v.size);
}

std::vector<std::string> BankTermDialogue::replies() const
{
    auto all = Messages(line_.written);
    // The first message is the request itself.
    if (!all.empty())
        all.erase(all.begin());
    return all;
}

std::string BankTermDialogue::logSinceStart() const
{
    const std::string all = ReadWholeFile(ProgramWorkDir() + "/log.txt");
    // substr would throw if the start lay beyond the end of the file.
    return logStart_ < all.size() ? all.substr(logStart_) : std::string();
}

// params goes in as raw JSON, without quotes or escaping, and is left out when empty.
std::string Msg(const std::string& method, const std::string& params, const std::string& id)
{
    std::string m = "{\"jsonrpc\":\"2.0\",\"method\":\"" + method + "\"";
    if (!params.empty())
        m += ",\"params\":" + params;
    return m + ",\"id\":\"" + id + "\"}";
}
