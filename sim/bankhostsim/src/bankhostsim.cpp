// Bank host simulator (see bankhostsim.h): one thread polls the listening
// socket and every client.
#include "bankhostsim/bankhostsim.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <utility>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace bankhostsim {

namespace {

constexpr size_t kRequestMax = 4096;

std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

} // namespace

bool ParseMode(const std::string& word, Mode& mode)
{
    static const struct {
        const char* word;
        Mode mode;
    } modes[] = {{"answer", Mode::Answer}, {"close", Mode::Close}, {"silent", Mode::Silent}, {"refuse", Mode::Refuse}};
    for (const auto& m : modes)
        if (word == m.word) {
            mode = m.mode;
            return true;
        }
    return false;
}

BankHostSim::BankHostSim(Options options) : options_(std::move(options))
{
    if (options_.answer.size() < options_.answerBytes)
        options_.answer.append(options_.answerBytes - options_.answer.size(), '.');
}

BankHostSim::~BankHostSim() { Stop(); }

bool BankHostSim::Start()
{
    if (thread_.running())
        return true;
    listen_ = ListenLoopback(options_.port, options_.mode == Mode::Refuse ? 0 : 8, port_);
    if (listen_ < 0) {
        error_ = std::string("listen on 127.0.0.1: ") + std::strerror(errno);
        return false;
    }
    // Refusing: the port is bound, so that no other program takes it, but
    // nothing listens on it: every connection is refused.
    if (options_.mode == Mode::Refuse)
        std::swap(held_, listen_);
    if (!options_.recordDir.empty()) {
        ::mkdir(options_.recordDir.c_str(), 0755);
        std::ofstream(options_.recordDir + "/requests.log", std::ios::trunc);
        std::ofstream(options_.recordDir + "/port", std::ios::trunc) << port_ << "\n";
    }
    if (!thread_.open()) {
        error_ = std::string("pipe: ") + std::strerror(errno);
        CloseAll({&listen_, &held_});
        return false;
    }
    thread_.start([this] { serve(); });
    return true;
}

void BankHostSim::Stop()
{
    thread_.stop();
    CloseAll({&listen_, &held_});
}

std::vector<std::string> BankHostSim::requests() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

int BankHostSim::connections() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

bool BankHostSim::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const
{
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

void BankHostSim::sendAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size() && thread_.running()) {
        const ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            done += static_cast<size_t>(n);
        } else if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
            struct pollfd p[2] = {{fd, POLLOUT, 0}, {thread_.wakeFd(), POLLIN, 0}};
            ::poll(p, 2, -1);
        } else {
            return;  // the peer has gone
        }
    }
}

void BankHostSim::onRequest(Client& client)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(client.rx);
        if (!options_.recordDir.empty())
            std::ofstream(options_.recordDir + "/requests.log", std::ios::app)
                << client.number << " " << Hex(client.rx) << "\n";
    }
    changed_.notify_all();
    client.rx.clear();
    if (options_.mode == Mode::Silent)
        return;
    sendAll(client.fd, options_.answer);
    client.answered = true;
    if (options_.mode == Mode::Close) {
        ::close(client.fd);
        client.fd = -1;
    }
}

void BankHostSim::serve()
{
    std::vector<Client> clients;
    int numbers = 0;
    while (thread_.running()) {
        std::vector<struct pollfd> p = {{thread_.wakeFd(), POLLIN, 0}, {listen_, POLLIN, 0}};
        for (const auto& c : clients)
            p.push_back({c.fd, POLLIN, 0});
        if (::poll(p.data(), p.size(), -1) <= 0)
            continue;
        if (p[0].revents)
            break;
        if (p[1].revents & POLLIN) {
            const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
            if (fd >= 0) {
                clients.push_back({fd, ++numbers, "", false});
                std::lock_guard<std::mutex> lock(mutex_);
                ++connections_;
            }
        }
        for (size_t i = 2; i < p.size(); ++i) {
            if (!p[i].revents)
                continue;
            Client& c = clients[i - 2];
            char buf[1024];
            const ssize_t n = ::recv(c.fd, buf, sizeof buf, 0);
            if (n <= 0) {
                if (!c.rx.empty())
                    onRequest(c);  // what came before the close is the request
                if (c.fd >= 0)
                    ::close(c.fd);
                c.fd = -1;
                continue;
            }
            c.rx.append(buf, static_cast<size_t>(n));
            if (c.rx.find('\n') != std::string::npos || c.rx.size() >= kRequestMax)
                onRequest(c);
        }
        std::vector<Client> open;
        for (auto& c : clients)
            if (c.fd >= 0)
                open.push_back(c);
        clients.swap(open);
    }
    for (auto& c : clients)
        ::close(c.fd);
}

} // namespace bankhostsim
